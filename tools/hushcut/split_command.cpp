#include "split_command.h"

#include "console.h"
#include "earlier_run.h"
#include "file_problems.h"
#include "formats.h"
#include "interrupt.h"
#include "result_hints.h"

#include <hushcut.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace hushcut_tool {
namespace {

struct report_text_free {
  void operator()(char *s) const { hushcut_free_string(s); }
};

bool read_file(const std::string &path, std::string &out) {
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return false;
  char buf[65536];
  size_t n;
  out.clear();
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
    out.append(buf, n);
  return !std::ferror(f.get());
}

// On failure returns the system's reason.
std::string write_file(const std::string &path, const std::string &text) {
  errno = 0;
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) return std::strerror(errno != 0 ? errno : EIO);
  bool ok = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
  int saved = errno;
  ok = std::fclose(f.release()) == 0 && ok;
  if (ok) return {};
  return std::strerror(saved != 0 ? saved : errno != 0 ? errno : EIO);
}

bool cancelled() {
  if (!interrupted()) return false;
  print_cancelled();
  return true;
}

// A CUE sheet holds 99 tracks, and split must not leave chapter files beside a sheet it could
// not write: the chapters are counted by an analysis with the same options first.
bool check_cue_fits(const split_request &request) {
  std::unique_ptr<char, report_text_free> text(
      hushcut_analyze(request.file.c_str(), request.options.c_str()));
  std::string error;
  report r;
  if (!text) {
    file_problem p = analysis_problem(request.file, hushcut_last_error());
    print_error(p.subject, p.message);
    return false;
  }
  if (parse_report(text.get(), r, error) && cue_fits(r, error)) return true;
  print_error(request.file, error + "; leave out --markers cue, or give a longer --min-chapter");
  return false;
}

bool asks_for_cue(const split_request &request) {
  for (const std::string &name : request.markers)
    if (name == "cue") return true;
  return false;
}

} // namespace

// The library's export runs to its end without a callback, so Ctrl-C is honoured before it starts
// and once it returns: then no marker file is written and no table printed.
int run_split(const split_request &request) {
  const std::string &file = request.file, &out_dir = request.out_dir;
  earlier_run before = find_earlier_run(out_dir);
  if (!before.empty() && !request.force) {
    print_error(out_dir,
                "holds " + describe(before) + " from an earlier run; use --force to replace them");
    return exit_failed;
  }
  if (cancelled()) return exit_cancelled;
  if (asks_for_cue(request) && !check_cue_fits(request)) return exit_failed;
  if (cancelled()) return exit_cancelled;

  timespec started{};
  clock_gettime(CLOCK_REALTIME_COARSE, &started);
  int32_t n = hushcut_write_chapters(file.c_str(), request.options.c_str(), out_dir.c_str());
  if (n < 0) {
    file_problem p = export_problem(file, out_dir, hushcut_last_error(), started);
    print_error(p.subject, p.message);
    return exit_failed;
  }
  // The earlier run's files that this one does not write again go at once, so that no later
  // failure or Ctrl-C leaves them beside the new chapters.json.
  std::vector<format> marker_formats;
  std::vector<std::string> planned = {"chapters.json"};
  for (const std::string &name : request.markers) {
    format fmt;
    format_from_name(name, fmt);
    marker_formats.push_back(fmt);
    planned.push_back(marker_file_name(fmt));
  }
  int status = exit_ok;
  size_t removed = 0;
  for (const std::string &failure : remove_leftovers(out_dir, before, n, planned, file, removed)) {
    print_error("", failure);
    status = exit_failed;
  }
  if (cancelled()) return exit_cancelled;

  std::string json_path = out_dir + "/chapters.json", text, error;
  report r;
  if (!read_file(json_path, text)) {
    print_error(json_path, with_reason("cannot read", std::strerror(errno)));
    return exit_failed;
  }
  if (!parse_report(text, r, error)) {
    print_error(json_path, error);
    return exit_failed;
  }
  for (const format fmt : marker_formats) {
    std::string markers, path = out_dir + "/" + marker_file_name(fmt);
    // The sheet beside the chapter files names them, not the source.
    bool ok = fmt == format::cue ? render_chapter_files_cue(r, markers, error)
                                 : render(fmt, r, text, base_name(file), markers, error);
    if (!ok) {
      print_error(file, error);
      return exit_failed;
    }
    std::string reason = write_file(path, markers);
    if (!reason.empty()) {
      print_error(path, with_reason("cannot write", reason));
      return exit_failed;
    }
  }
  if (request.quiet) return status;
  print_result_hints(file, r, request.options, request.classic);

  std::string summary = render_table(r, true) + "wrote " + std::to_string(n) +
                        (n == 1 ? " chapter file" : " chapter files");
  for (size_t i = 0; i < planned.size(); i++)
    summary += (i + 1 == planned.size() ? " and " : ", ") + planned[i];
  summary += " to " + out_dir;
  if (removed > 0)
    summary += "; removed " + std::to_string(removed) + (removed == 1 ? " file" : " files") +
               " of the earlier run";
  summary += "\n";
  write_stdout(summary);
  return finish_stdout() ? status : exit_failed;
}

} // namespace hushcut_tool
