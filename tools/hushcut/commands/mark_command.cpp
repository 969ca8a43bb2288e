#include "commands/mark_command.h"

#include "check/file_problems.h"
#include "options/presets.h"
#include "support/console.h"
#include "support/interrupt.h"
#include "support/progress.h"
#include "support/stdin_spool.h"

#include <hushcut.h>

#include <CLI/CLI.hpp>
#include <yyjson.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace hushcut_tool {
namespace {

// The titles file's text; "" with a message in error when it cannot be read.
bool read_titles(const std::string &path, std::string &out, std::string &error) {
  errno = 0;
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  char buf[65536];
  size_t n;
  out.clear();
  while (f && (n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
    out.append(buf, n);
  if (f && !std::ferror(f.get())) return true;
  error = with_reason("cannot read titles", std::strerror(errno != 0 ? errno : EIO));
  return false;
}

size_t count_lines(const std::string &text) {
  size_t n = 0;
  for (size_t at = 0; at < text.size(); n++) {
    size_t end = text.find('\n', at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return n;
}

// Whether a failure is about the output rather than the recording: writing it failed, or it was
// refused before the analysis started, which comes after the recording passed its checks (its
// being a regular file the tool sees itself).
bool about_output(const failure &f, const std::string &input, bool analysis_started) {
  if (f.code == HUSHCUT_E_IO) return true;
  struct stat st;
  return f.code == HUSHCUT_E_UNSUPPORTED && !analysis_started && stat(input.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

bool cancelled() {
  if (!interrupted()) return false;
  print_cancelled();
  return true;
}

int run_mark(const mark_request &request) {
  const std::string &file = request.file, &out = request.out_path;
  struct stat in_st, out_st;
  const bool out_exists = stat(out.c_str(), &out_st) == 0;
  if (out_exists && file != "-" && stat(file.c_str(), &in_st) == 0 &&
      in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
    print_error(out, "is the input itself; give another name for the marked copy");
    return exit_usage;
  }
  if (out_exists && !request.force) {
    print_error(out, "exists; use --force to replace it");
    return exit_failed;
  }
  std::string titles, error;
  if (!request.titles_file.empty() && !read_titles(request.titles_file, titles, error)) {
    print_error(request.titles_file, error);
    return exit_failed;
  }
  stdin_spool spool;
  std::string input;
  if (!readable_input(file, spool, input, error)) {
    if (cancelled()) return exit_cancelled;
    print_error("", error);
    return exit_failed;
  }
  if (cancelled()) return exit_cancelled;

  int32_t n;
  progress_target target{nullptr, 0};
  {
    progress_bar bar(1, !request.quiet && isatty(STDERR_FILENO));
    target.bar = &bar;
    n = hushcut_mark_media(input.c_str(), request.options.c_str(), out.c_str(),
                           request.titles_file.empty() ? nullptr : titles.c_str(), draw_progress,
                           &target);
    target.bar = nullptr;
  }
  if (cancelled()) return exit_cancelled;
  if (n < 0) {
    const failure f = last_failure();
    file_problem p = analysis_problem(file, f);
    if (about_output(f, input, target.reported))
      p = {out,
           f.code == HUSHCUT_E_IO ? with_reason(f.message, output_file_reason(out)) : f.message};
    print_error(p.subject, p.message);
    return exit_failed;
  }
  if (request.quiet) return exit_ok;
  std::string summary =
      "wrote " + out + " with " + std::to_string(n) + (n == 1 ? " chapter" : " chapters");
  size_t given = count_lines(titles);
  if (!request.titles_file.empty() && given != size_t(n))
    summary += " (" + request.titles_file + " has " + std::to_string(given) +
               (given == 1 ? " title" : " titles") +
               (given < size_t(n) ? "; the others are Chapter N)" : "; the rest are unused)");
  write_stdout(summary + "\n");
  return finish_stdout() ? exit_ok : exit_failed;
}

// The options text with "drop_streams": true, which --drop-unsupported asks for.
bool with_drop_streams(std::string &options) {
  const std::string source = options.empty() ? "{}" : options;
  yyjson_doc *doc = yyjson_read(source.c_str(), source.size(), 0);
  yyjson_mut_doc *mdoc = doc != nullptr ? yyjson_doc_mut_copy(doc, nullptr) : nullptr;
  yyjson_doc_free(doc);
  yyjson_mut_val *root = mdoc != nullptr ? yyjson_mut_doc_get_root(mdoc) : nullptr;
  char *text = nullptr;
  if (root != nullptr && yyjson_mut_is_obj(root)) {
    yyjson_mut_obj_remove_key(root, "drop_streams");
    if (yyjson_mut_obj_add_bool(mdoc, root, "drop_streams", true))
      text = yyjson_mut_write(mdoc, 0, nullptr);
  }
  yyjson_mut_doc_free(mdoc);
  if (text == nullptr) return false;
  options = text;
  std::free(text);
  return true;
}

} // namespace

void mark_command::add(CLI::App &parent) {
  app = parent.add_subcommand("mark",
                              "Write a copy of the recording with its chapters embedded as marks");
  add_path(app, "FILE", request.file, "Recording of any format; - for standard input");
  add_path(app, "OUT", request.out_path,
           "The marked copy; its extension names the container (.m4a, .m4b, .mp3, .opus, .ogg, "
           ".mkv, .flac ...), which must hold the recording's codec");
  add_path_flag(app, "--titles", request.titles_file,
                "A text file with one chapter title a line (UTF-8); chapters without a line "
                "are called Chapter N",
                "FILE");
  app->add_flag("--force", request.force, "Replace OUT if it exists (never the input)");
  app->add_flag("--drop-unsupported", request.drop_unsupported,
                "Leave out the streams (video, subtitles, pictures) that OUT's container cannot "
                "hold; without it such a recording is refused and nothing is written");
  app->add_flag("-q,--quiet", request.quiet, "Print nothing but errors");
  add_analysis_flags(app, flags);
  app->footer(presets_help() + "\nThe audio is copied unchanged. Marks tile the recording: the "
                               "first at 0, each next one\ninside the pause before its chapter. "
                               "A cancelled or failed mark leaves no OUT.");
}

int mark_command::run() {
  if (!library_options(flags, request.options)) return exit_usage;
  if (request.drop_unsupported && !with_drop_streams(request.options)) {
    print_error("", "out of memory");
    return exit_failed;
  }
  install_signal_handlers();
  return run_mark(request);
}

} // namespace hushcut_tool
