#include "commands/split_command.h"

#include "check/file_problems.h"
#include "check/shared_pauses.h"
#include "commands/input_analysis.h"
#include "commands/result_hints.h"
#include "commands/speech_files.h"
#include "options/presets.h"
#include "render/format_table.h"
#include "render/formats.h"
#include "support/chapter_names.h"
#include "support/console.h"
#include "support/earlier_run.h"
#include "support/fresh_file.h"
#include "support/interrupt.h"
#include "support/progress.h"
#include "support/stdin_spool.h"
#include "support/whole_file.h"

#include <hushcut.h>

#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

namespace hushcut_tool {
namespace {

bool cancelled() {
  if (!interrupted()) return false;
  print_cancelled();
  return true;
}

// A CUE sheet holds 99 tracks, and split must not leave chapter files beside a sheet it could
// not write: the chapters are counted by an analysis with the same options first.
// The chapters an analysis with the split's options finds; false after saying why.
bool analyse_first(const split_request &request, const std::string &input, report &r,
                   std::string &error) {
  failure f;
  report_text text = analyse_input(input, request.options, nullptr, nullptr, f);
  if (text) return parse_report(text.get(), r, error);
  file_problem p = analysis_problem(request.file, f);
  print_error(p.subject, p.message);
  error.clear();
  return false;
}

bool check_cue_fits(const split_request &request, const std::string &input) {
  std::string error;
  report r;
  // Given chapters are the split's chapters: no analysis counts them.
  if (!request.chapters_file.empty()) r.chapters.resize(request.given.size());
  if ((!request.chapters_file.empty() || analyse_first(request, input, r, error)) &&
      cue_fits(r, error))
    return true;
  if (error.empty()) return false;
  print_error(request.file, error + "; leave out --markers cue, or give a longer --min-chapter");
  return false;
}

// The number of the earlier run's chapter file that is the input itself, or 0.
int64_t input_chapter_index(const earlier_run &before, const std::string &out_dir,
                            const std::string &input) {
  struct stat in_st, st;
  if (stat(input.c_str(), &in_st) != 0) return 0;
  auto is_input = [&](const std::string &name) {
    return stat((out_dir + "/" + name).c_str(), &st) == 0 && st.st_dev == in_st.st_dev &&
           st.st_ino == in_st.st_ino;
  };
  for (const std::string &name : before.chapters)
    if (is_input(name)) return chapter_file_index(name);
  for (const auto &named : before.named)
    if (is_input(named.second)) return named.first;
  return 0;
}

// Whether the input is the earlier run's marker or report file that this run writes again.
bool input_is_written_marker(const split_request &request, const earlier_run &before,
                             const std::string &input) {
  struct stat in_st, st;
  if (stat(input.c_str(), &in_st) != 0) return false;
  for (const std::string &name : before.markers) {
    bool again = name == format_of(format::json).marker_file;
    for (const std::string &m : request.markers)
      again = again || name == find_format(m)->marker_file;
    if (again && stat((request.out_dir + "/" + name).c_str(), &st) == 0 &&
        st.st_dev == in_st.st_dev && st.st_ino == in_st.st_ino)
      return true;
  }
  return false;
}

// --force must not let the export write a chapter file over the input it is reading: an
// earlier run's ch_00K split again into its folder is refused when this run has K chapters,
// and so is a file of the run's (chapters.json, a marker file) that it writes again.
bool check_input_kept(const split_request &request, const earlier_run &before,
                      const std::string &input, int &status) {
  if (input_is_written_marker(request, before, input)) {
    print_error(request.file, "is a file that this split would write over; give another "
                              "OUTDIR, or move the file out of " +
                                  request.out_dir + " first");
    status = exit_usage;
    return false;
  }
  int64_t k = input_chapter_index(before, request.out_dir, input);
  if (k == 0) return true;
  std::string error;
  report r;
  if (!request.chapters_file.empty()) r.chapters.resize(request.given.size());
  if (k > 1 && request.chapters_file.empty() && !analyse_first(request, input, r, error)) {
    if (!error.empty()) print_error(request.file, error);
    status = exit_failed;
    return false;
  }
  if (k > 1 && int64_t(r.chapters.size()) < k) return true;
  print_error(request.file, "is a chapter file that this split would write over; give another "
                            "OUTDIR, or move the file out of " +
                                request.out_dir + " first");
  status = exit_usage;
  return false;
}

bool asks_for_cue(const split_request &request) {
  for (const std::string &name : request.markers)
    if (name == "cue") return true;
  return false;
}

bool written_since(const std::string &path, const timespec &t) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return st.st_mtim.tv_sec > t.tv_sec ||
         (st.st_mtim.tv_sec == t.tv_sec && st.st_mtim.tv_nsec >= t.tv_nsec);
}

// The extension the library gave this run's chapter files, which follows the recording's codec:
// the one of a first chapter file written since the run started.
std::string written_extension(const std::string &out_dir, const timespec &started) {
  for (const std::string &ext : chapter_extensions())
    if (written_since(out_dir + "/" + chapter_file_name(1, ext), started)) return ext;
  return "wav";
}

// The library's WAV export takes a WAV file only, and makes OUTDIR before it reads the file: the
// file is looked at first. One that cannot be read is left to the export to report.
bool plainly_not_wav(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  char head[12];
  if (!f) return false;
  size_t n = std::fread(head, 1, sizeof head, f.get());
  return n < sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
         std::memcmp(head + 8, "WAVE", 4) != 0;
}

// Whether a library that refused the options as not built lacks its media support rather than its
// loudness: the same options are refused at once for no samples when it is the loudness.
bool lacks_media(const std::string &options) {
  char *text = hushcut_analyze_pcm(nullptr, 0, options.c_str());
  const bool media = text != nullptr || hushcut_last_error_code() != HUSHCUT_E_NOT_BUILT;
  hushcut_free_string(text);
  return media;
}

// Writes the chapter files; returns their number and their extension, or -1 after saying why.
int32_t write_chapter_files(const split_request &request, const std::string &input,
                            std::string &ext) {
  timespec started{};
  clock_gettime(CLOCK_REALTIME_COARSE, &started);
  const std::string &out_dir = request.out_dir;
  // --classic splits a WAV file as the tool always did: with the library's WAV export, 16-bit mono
  // at the file's own rate.
  const std::string format = request.classic && !request.format_given && !plainly_not_wav(input)
                                 ? "export"
                                 : request.format;
  int32_t n;
  if (format == "wav16") {
    bool library_failed = false;
    std::string subject, error;
    {
      // The analysis draws the bar and Ctrl-C stops it; writing the files takes a moment more.
      progress_bar bar(1, !request.quiet && isatty(STDERR_FILENO));
      progress_target target{&bar, 0};
      n = write_speech_chapters(input, request.options, out_dir, draw_progress, &target,
                                library_failed, subject, error);
      bar.finish();
    }
    ext = "wav";
    if (n >= 0) return n;
    if (cancelled()) return -1;
    if (!library_failed) {
      print_error(subject == input ? request.file : subject, error);
      return -1;
    }
  } else if (format == "export") {
    // The library's export runs to its end without a callback.
    n = hushcut_write_chapters(input.c_str(), request.options.c_str(), out_dir.c_str());
    ext = "wav";
  } else {
    progress_bar bar(1, !request.quiet && isatty(STDERR_FILENO));
    progress_target target{&bar, 0};
    n = hushcut_split_media(input.c_str(), request.options.c_str(), out_dir.c_str(), format.c_str(),
                            draw_progress, &target);
    bar.finish();
    if (n >= 0) ext = written_extension(out_dir, started);
  }
  if (n >= 0) return n;
  if (cancelled()) return -1;
  const failure f = last_failure();
  std::string subject, message;
  if (f.code == HUSHCUT_E_OPTIONS && !request.chapters_file.empty() &&
      chapter_refusal(request.chapters_file, request.given, f.message, subject, message)) {
    print_error(subject, message);
    return -1;
  }
  if (f.code == HUSHCUT_E_NOT_BUILT && format != "export" && lacks_media(request.options)) {
    print_error(request.file, f.message + "; --format wav16 splits a WAV file without it");
    return -1;
  }
  file_problem p =
      export_problem(request.file, out_dir, f,
                     format == "export" ? export_call::wav16 : export_call::media, started);
  print_error(p.subject, p.message);
  return -1;
}

// The chapter files' encodings --format takes, in the order --help lists them.
const std::vector<std::string> &split_format_names() {
  static const std::vector<std::string> names = {"copy", "wav", "flac", "wav16"};
  return names;
}

// The chapter files' final names into names: the library's, or with --name those of the
// template, to which the files are renamed; the record of them is written for the next run.
// Never replaces the input, another chapter of this run or a file that no earlier run left.
// False after saying why.
bool name_chapter_files(const split_request &request, const earlier_run &before,
                        const out_folder &folder, const std::string &input, const report &r,
                        const std::string &ext, std::vector<std::string> &names) {
  names.clear();
  if (request.name_template.empty()) {
    for (const chapter &c : r.chapters)
      names.push_back(chapter_file_name(c.index, ext));
    return true;
  }
  const int64_t n = static_cast<int64_t>(r.chapters.size());
  std::set<std::string> replaceable(before.chapters.begin(), before.chapters.end());
  for (const auto &named : before.named)
    replaceable.insert(named.second);
  struct stat in_st, st;
  const bool have_input = stat(input.c_str(), &in_st) == 0;
  auto taken = [&](const std::string &name, int64_t k) {
    const int64_t j = chapter_file_index(name);
    if (j >= 1 && j <= n && name == chapter_file_name(j, ext)) return j != k;
    if (!folder.holds(name)) return false;
    if (have_input && stat((request.out_dir + "/" + name).c_str(), &st) == 0 &&
        st.st_dev == in_st.st_dev && st.st_ino == in_st.st_ino)
      return true;
    return replaceable.count(name) == 0;
  };
  names = chapter_names(request.name_template, r, ext, taken);
  std::string record;
  for (size_t k = 0; k < names.size(); k++) {
    const std::string plain = chapter_file_name(r.chapters[k].index, ext);
    record += names[k] + "\n";
    if (names[k] == plain) continue;
    std::string reason = folder.rename(plain, names[k]);
    if (!reason.empty()) {
      print_error(request.out_dir + "/" + plain,
                  with_reason("cannot rename to " + visible(names[k]), reason));
      return false;
    }
  }
  std::string reason = folder.replace(named_files_record, record);
  if (reason.empty()) return true;
  print_error(request.out_dir + "/" + named_files_record, with_reason("cannot write", reason));
  return false;
}

// Ctrl-C is honoured before the export starts and once it returns (the media exports also stop
// inside and leave no file under a final name): then no marker file is written and no table
// printed.
int run_split(const split_request &request) {
  const std::string &file = request.file, &out_dir = request.out_dir;
  earlier_run before = find_earlier_run(out_dir);
  if (!before.empty() && !request.force) {
    print_error(out_dir,
                "holds " + describe(before) + " from an earlier run; use --force to replace them");
    return exit_failed;
  }
  stdin_spool spool;
  std::string input, error;
  if (!readable_input(file, spool, input, error)) {
    if (cancelled()) return exit_cancelled;
    print_error("", error);
    return exit_failed;
  }
  if (cancelled()) return exit_cancelled;
  int status = exit_ok;
  if (!check_input_kept(request, before, input, status)) return status;
  if (cancelled()) return exit_cancelled;
  if (asks_for_cue(request) && !check_cue_fits(request, input)) return exit_failed;
  if (cancelled()) return exit_cancelled;

  std::string ext;
  int32_t n = write_chapter_files(request, input, ext);
  if (n < 0) return interrupted() ? exit_cancelled : exit_failed;
  // The names come from the report, which the export has just written.
  std::string json_path = out_dir + "/" + format_of(format::json).marker_file, text;
  report r;
  int reason = 0;
  if (!read_whole_file(json_path, text, &reason)) {
    print_error(json_path, with_reason("cannot read", std::strerror(reason)));
    return exit_failed;
  }
  if (!parse_report(text, r, error)) {
    print_error(json_path, error);
    return exit_failed;
  }
  r.titled = request.titled;
  r.titles = request.titles;
  const out_folder folder(out_dir);
  std::vector<std::string> chapter_files;
  if (!name_chapter_files(request, before, folder, input, r, ext, chapter_files))
    return exit_failed;
  // The earlier run's files that this one does not write again go at once, so that no later
  // failure or Ctrl-C leaves them beside the new chapters.json.
  std::vector<const output_format *> marker_formats;
  std::vector<std::string> planned = {format_of(format::json).marker_file}, written;
  for (const std::string &name : request.markers) {
    marker_formats.push_back(find_format(name));
    planned.push_back(marker_formats.back()->marker_file);
  }
  written = chapter_files;
  written.insert(written.end(), planned.begin(), planned.end());
  if (!request.name_template.empty()) written.push_back(named_files_record);
  size_t removed = 0;
  for (const std::string &failure : remove_leftovers(out_dir, before, written, input, removed)) {
    print_error("", failure);
    status = exit_failed;
  }
  if (cancelled()) return exit_cancelled;

  format_input source{&r, &text, file, chapter_files, {}, nullptr, {}};
  for (const output_format *fmt : marker_formats) {
    std::string markers, path = out_dir + "/" + fmt->marker_file;
    if (!fmt->write(source, markers, error)) {
      print_error(file, error);
      return exit_failed;
    }
    std::string reason = folder.replace(fmt->marker_file, markers);
    if (!reason.empty()) {
      print_error(path, with_reason("cannot write", reason));
      return exit_failed;
    }
  }
  if (!request.manifest.empty()) {
    std::string lines;
    if (!manifest_text(text, out_dir, ext, lines, error)) {
      print_error(request.manifest, error);
      return exit_failed;
    }
    std::string reason = replace_file(request.manifest, lines);
    if (!reason.empty()) {
      print_error(request.manifest, with_reason("cannot write", reason));
      return exit_failed;
    }
  }
  if (request.quiet) return status;

  std::string summary = render_table(r, chapter_files) + "wrote " + std::to_string(n) +
                        (n == 1 ? " chapter file" : " chapter files");
  for (size_t i = 0; i < planned.size(); i++)
    summary += (i + 1 == planned.size() ? " and " : ", ") + planned[i];
  summary += " to " + out_dir;
  if (removed > 0)
    summary += "; removed " + std::to_string(removed) + (removed == 1 ? " file" : " files") +
               " of the earlier run";
  summary += "\n";
  write_stdout(summary);
  print_result_hints(file, input, {r, text, request.options, request.classic});
  const std::string shared = shared_pauses_warning(text, request.options);
  if (!shared.empty()) print_warning(file + ": " + shared);
  return finish_stdout() ? status : exit_failed;
}

} // namespace

void split_command::add(CLI::App &parent) {
  app = parent.add_subcommand(
      "split", "Write each chapter as OUTDIR/ch_NNN.<ext>, with OUTDIR/chapters.json");
  add_path(app, "FILE", request.file, "Recording of any format; - for standard input");
  add_path(app, "OUTDIR", request.out_dir, "Output folder (created if missing)");
  app->add_option("--markers", request.markers, markers_option_help())
      ->delimiter(',')
      ->transform(CLI::IsMember(format_names(split_marker), CLI::ignore_case))
      ->type_name("FORMAT");
  add_titles_flag(app, request.titles_file);
  add_chapters_file_flag(app, request.chapters_file);
  app->add_option("--format", request.format,
                  "Chapter files: copy (default: the recording's own format, lossy packets "
                  "copied, lossless samples exact), wav or flac (decoded, the recording's rate, "
                  "channels and depth), wav16 (16 kHz mono 16-bit WAV of the samples the "
                  "analysis measures, from any recording, for speech models; with --classic a "
                  "WAV file is split by the library's export, 16-bit mono at its own rate)")
      ->transform(CLI::IsMember(split_format_names(), CLI::ignore_case))
      ->type_name("FORMAT");
  app->add_option("--name", request.name_template,
                  "Name the chapter files by a template, e.g. \"{n:03} {title}\": {n} the "
                  "chapter's number, {n:03} zero-padded to 3 digits, {title} its title "
                  "(--titles, else Chapter N), {start} its start as h-mm-ss; the extension "
                  "follows. Titles lose '/', control characters and a leading '.', and a name "
                  "that comes twice gets \" (2)\" (default: ch_001.<ext>, ch_002.<ext>, ...)")
      ->type_name("TEMPLATE");
  add_path_flag(app, "--manifest", request.manifest,
                "Also write FILE with one JSON line per chapter file: path (absolute), start, "
                "end and duration (seconds of the recording) and forced",
                "FILE");
  app->add_flag("--force", request.force,
                "Replace the chapter and marker files of an earlier run in OUTDIR, and remove "
                "those this run does not write again (other files are never touched)");
  app->add_flag("-q,--quiet", request.quiet,
                "Print nothing but errors (no table, no summary, no progress bar)");
  add_analysis_flags(app, flags, false);
  app->footer(formats_help(split_marker) + "\n" + presets_help() +
              "\nChapter files are named by codec: ch_001.mp3, .m4a (.m4b from an M4B), .opus, "
              ".ogg, .flac, .wav, .aiff, or by --name. In OUTDIR, chapters.cue has one FILE per "
              "chapter file, each track at 00:00:00. OUTDIR must not hold chapter files "
              "(ch_NNN.<ext>, or those a split with --name listed in OUTDIR/.hushcut-files) or "
              "marker files (chapters.json, chapters.cue, ...) from an earlier run unless --force "
              "is given; without it split stops with status 1 and writes nothing. A cancelled "
              "or failed split leaves no chapter file of its own under a final name.\n\n"
              "Examples:\n"
              "  hushcut split talk.mp3 chapters\n"
              "  hushcut split --markers cue,youtube --titles titles.txt talk.mp3 chapters\n"
              "  hushcut split --name \"{n:02} {title}\" --titles titles.txt book.m4b book");
}

int split_command::run() {
  if (!library_options(flags, request.options)) return exit_usage;
  request.classic = flags.classic;
  request.format_given = app->count("--format") > 0;
  std::string problem = name_template_problem(request.name_template);
  if (!request.name_template.empty() && !problem.empty()) {
    print_error("", problem);
    return exit_usage;
  }
  if (app->count("--name") > 0 && request.name_template.empty()) {
    print_error("", "--name: give a template, e.g. \"{n:03} {title}\"");
    return exit_usage;
  }
  if (!load_titles(request.titles_file, request.titled, request.titles)) return exit_failed;
  if (!request.chapters_file.empty() && !load_chapters_file(request.chapters_file, request.given))
    return exit_failed;
  // The library gets the chapters and the titles, for chapters.json and the chapter files.
  if ((!request.chapters_file.empty() || request.titled) &&
      !add_given(request.options, request.chapters_file.empty() ? nullptr : &request.given,
                 request.titled ? &request.titles : nullptr)) {
    print_error("", "out of memory");
    return exit_failed;
  }
  install_signal_handlers();
  return run_split(request);
}

} // namespace hushcut_tool
