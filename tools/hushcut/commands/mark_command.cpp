/*
 * Builds a request from the command line, has the library write the marked copy, and turns the
 * outcome into messages and an exit code. run completes the options text step by step (flags, then
 * given chapters, then dropped streams) before run_mark uses it. run_mark checks the two paths
 * before it reads any input, so a clash of names is refused early. After reading the input and
 * after marking, an interrupt is looked for before any failure is reported, so Ctrl-C does not
 * show up as an error.
 */
#include "commands/mark_command.h"

#include "check/file_problems.h"
#include "options/presets.h"
#include "support/console.h"
#include "support/interrupt.h"
#include "support/progress.h"
#include "support/stdin_spool.h"
#include "support/titles_file.h"

#include <hushcut.h>

#include <CLI/CLI.hpp>
#include <yyjson.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace hushcut_tool {
namespace {

// The longest title an MP4 chapter list keeps (the library cuts longer ones at a character).
constexpr size_t mp4_title_limit = 255;

// Searching for a dot or a slash together keeps a dot in a folder name from counting: "a.mp4/talk"
// stops at the slash and gives false, while "out/Talk.M4B" gives "m4b" and true.
bool mp4_container(const std::string &path) {
  const size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return false;
  std::string ext = path.substr(dot + 1);
  for (char &ch : ext)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext == "m4a" || ext == "m4b" || ext == "mp4" || ext == "mov";
}

// Says which titles the container will not hold whole.
void warn_of_cut_titles(const mark_request &request, int32_t chapters) {
  if (!mp4_container(request.out_path)) return;
  // Stops at the shorter of the two counts, since a title beyond the last chapter is not written
  // and needs no warning. The size compared is in bytes, so accented letters reach the limit
  // sooner.
  for (size_t k = 0; k < request.titles.size() && k < size_t(chapters); k++)
    if (request.titles[k].size() > mp4_title_limit)
      print_warning("the title of chapter " + std::to_string(k + 1) + " is cut to " +
                    std::to_string(mp4_title_limit) + " bytes, the most an MP4 chapter list holds");
}

// Whether a failure is about the output rather than the recording: writing it failed, or it was
// refused before the analysis started, which comes after the recording passed its checks (its
// being a regular file the tool sees itself).
bool about_output(const failure &f, const std::string &input, bool analysis_started) {
  // An I/O failure is put down to the output whenever it comes. An unsupported failure counts only
  // while no progress was reported and the input is a regular file; otherwise the recording keeps
  // the blame.
  if (f.code == HUSHCUT_E_IO) return true;
  struct stat st;
  return f.code == HUSHCUT_E_UNSUPPORTED && !analysis_started && stat(input.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

// Prints the notice itself, so a caller that gets true just returns exit_cancelled and adds no
// message.
bool cancelled() {
  if (!interrupted()) return false;
  print_cancelled();
  return true;
}

int run_mark(const mark_request &request) {
  const std::string &file = request.file, &out = request.out_path;
  struct stat in_st, out_st;
  const bool out_exists = stat(out.c_str(), &out_st) == 0;
  // Device and inode are compared, not names, so a link or another spelling of the same path is
  // caught too. This stands before the --force test because --force must not let the input be
  // overwritten. Standard input has no path to compare.
  if (out_exists && file != "-" && stat(file.c_str(), &in_st) == 0 &&
      in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
    print_error(out, "is the input itself; give another name for the marked copy");
    return exit_usage;
  }
  if (out_exists && !request.force) {
    print_error(out, "exists; use --force to replace it");
    return exit_failed;
  }
  const std::string titles = titles_text(request.titles);
  std::string error;
  // Declared at function level so that it outlives the marking, which reads from input.
  stdin_spool spool;
  std::string input;
  if (!readable_input(file, spool, input, error)) {
    if (cancelled()) return exit_cancelled;
    print_error("", error);
    return exit_failed;
  }
  if (cancelled()) return exit_cancelled;

  int32_t n;
  // Outlives the bar, because its reported flag is read after the marking to judge where a failure
  // belongs. The inner block ends the bar before any message is printed.
  progress_target target{nullptr, 0};
  {
    progress_bar bar(1, !request.quiet && isatty(STDERR_FILENO));
    target.bar = &bar;
    // Null, rather than an empty text, tells the library that no titles were given. The result is
    // the number of chapters marked, or negative on failure.
    n = hushcut_mark_media(input.c_str(), request.options.c_str(), out.c_str(),
                           request.titled ? titles.c_str() : nullptr, draw_progress, &target);
    // The bar is destroyed at the closing brace; clearing the pointer keeps target from referring
    // to it afterwards.
    target.bar = nullptr;
  }
  if (cancelled()) return exit_cancelled;
  if (n < 0) {
    const failure f = last_failure();
    std::string subject, message;
    // Chapters from --chapters-file travel inside the options text, so the library reports a bad
    // one as an options error. Where it can be traced to the file, the message names that file
    // instead.
    if (f.code == HUSHCUT_E_OPTIONS && !request.chapters_file.empty() &&
        chapter_refusal(request.chapters_file, request.given, f.message, subject, message)) {
      print_error(subject, message);
      return exit_failed;
    }
    file_problem p = analysis_problem(file, f);
    // Replaces the subject chosen for the recording with the output path; for a failed write the
    // message also gets a reason worked out from that path.
    if (about_output(f, input, target.reported))
      p = {out,
           f.code == HUSHCUT_E_IO ? with_reason(f.message, output_file_reason(out)) : f.message};
    print_error(p.subject, p.message);
    return exit_failed;
  }
  // Comes before the quiet test, so a cut title is warned of even with --quiet.
  warn_of_cut_titles(request, n);
  if (request.quiet) return exit_ok;
  std::string summary =
      "wrote " + out + " with " + std::to_string(n) + (n == 1 ? " chapter" : " chapters");
  // A count that differs from the chapters is no error, just a note: 3 titles for 5 chapters adds
  // "has 3 titles; the others are Chapter N", and 7 titles adds "the rest are unused".
  const size_t given = request.titles.size();
  if (request.titled && given != size_t(n))
    summary += " (" + request.titles_file + " has " + std::to_string(given) +
               (given == 1 ? " title" : " titles") +
               (given < size_t(n) ? "; the others are Chapter N)" : "; the rest are unused)");
  write_stdout(summary + "\n");
  return finish_stdout() ? exit_ok : exit_failed;
}

// The options text with "drop_streams": true, which --drop-unsupported asks for.
bool with_drop_streams(std::string &options) {
  // An empty options text stands for no options, but JSON needs an object to add the member to: ""
  // becomes {"drop_streams":true}. The options are replaced only on success and stay as they were
  // when false is returned.
  const std::string source = options.empty() ? "{}" : options;
  yyjson_doc *doc = yyjson_read(source.c_str(), source.size(), 0);
  yyjson_mut_doc *mdoc = doc != nullptr ? yyjson_doc_mut_copy(doc, nullptr) : nullptr;
  yyjson_doc_free(doc);
  yyjson_mut_val *root = mdoc != nullptr ? yyjson_mut_doc_get_root(mdoc) : nullptr;
  char *text = nullptr;
  if (root != nullptr && yyjson_mut_is_obj(root)) {
    // Adding a member does not replace one of the same name, so an earlier value is removed first;
    // otherwise the text would hold the key twice.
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
  add_titles_flag(app, request.titles_file);
  add_chapters_file_flag(app, request.chapters_file);
  app->add_flag("--force", request.force, "Replace OUT if it exists (never the input)");
  app->add_flag("--drop-unsupported", request.drop_unsupported,
                "Leave out the streams (video, subtitles, pictures) that OUT's container cannot "
                "hold; without it such a recording is refused and nothing is written");
  app->add_flag("-q,--quiet", request.quiet, "Print nothing but errors");
  add_analysis_flags(app, flags, false);
  app->footer(
      presets_help() +
      "\nThe audio is copied unchanged. Marks tile the recording: the first at 0, each "
      "next one inside the pause before its chapter; with --chapters-file the marks are the given "
      "chapters exactly, titled by --titles, else by the file's titles. MP4 keeps 255 bytes of a "
      "title: "
      "a longer one is cut (with a warning). A cancelled or failed mark leaves no OUT.\n\n"
      "Examples:\n"
      "  hushcut mark talk.m4a talk.m4b\n"
      "  hushcut mark --titles titles.txt --preset audiobook book.mp3 book-marked.mp3\n"
      "  hushcut mark --force talk.flac talk-marked.flac");
}

int mark_command::run() {
  // Must come first: the later steps add members to the options text made here.
  if (!library_options(flags, request.options)) return exit_usage;
  if (!load_titles(request.titles_file, request.titled, request.titles)) return exit_failed;
  if (!request.chapters_file.empty()) {
    if (!load_chapters_file(request.chapters_file, request.given)) return exit_failed;
    if (!add_given(request.options, &request.given, nullptr)) {
      print_error("", "out of memory");
      return exit_failed;
    }
  }
  if (request.drop_unsupported && !with_drop_streams(request.options)) {
    print_error("", "out of memory");
    return exit_failed;
  }
  // Installed once the request is complete, ahead of the reading and marking that poll for an
  // interrupt.
  install_signal_handlers();
  return run_mark(request);
}

} // namespace hushcut_tool
