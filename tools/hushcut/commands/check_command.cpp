/*
 * Expands the arguments into recordings, measures them one after another, holds the figures
 * against the chosen rule set and prints the verdicts. run refuses a bad request, then run_check
 * has expand turn the paths into entries and check_one turn each entry into a verdict and a
 * problem, both found under the entry's index. An entry may arrive with its problem already set;
 * it is then carried through to the output without being read. Printing starts only after the last
 * entry, so a cancelled run leaves no verdicts on standard output.
 */
#include "commands/check_command.h"

#include "check/check_analysis.h"
#include "check/check_measures.h"
#include "check/check_report.h"
#include "check/check_rules.h"
#include "check/file_problems.h"
#include "render/formats.h"
#include "support/console.h"
#include "support/interrupt.h"
#include "support/progress.h"
#include "support/stdin_spool.h"

#include <CLI/CLI.hpp>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace hushcut_tool {
namespace {

// Lets a unique_ptr close the folder on each return of add_folder; it does not call its deleter on
// null, so a failed opendir never reaches closedir.
struct dir_close {
  void operator()(DIR *d) const { closedir(d); }
};

// The number of a chapter file's name as split writes it: ch_ and three digits or more, then
// an extension the exports give chapter files.
bool chapter_number(const std::string &name, long long &number) {
  if (name.compare(0, 3, "ch_") != 0) return false;
  size_t end = 3;
  // The cast keeps bytes above 127 from reaching isdigit as negative values, which is undefined
  // behaviour.
  while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])))
    end++;
  // 18 digits always fit a long long, so stoll below cannot throw. ch_007.mp3 stops at end = 6
  // with three digits and is taken; ch_12.mp3 has two and ch_001 has no dot, so both are refused.
  if (end - 3 < 3 || end - 3 > 18 || end >= name.size() || name[end] != '.') return false;
  const std::vector<std::string> &exts = chapter_extensions();
  // Everything after the first dot must equal a listed extension, letter case included.
  if (std::find(exts.begin(), exts.end(), name.substr(end + 1)) == exts.end()) return false;
  number = std::stoll(name.substr(3, end - 3));
  return true;
}

// What one argument stands for: the file to check, or why it cannot be.
struct entry {
  std::string path;
  file_problem problem; // message "" when the path can be analysed
};

// A split folder gives its chapter files in their order; its other files (chapters.json, the
// markers, anything of the user's) are not chapters and are passed over.
void add_folder(const std::string &dir, std::vector<entry> &out) {
  std::unique_ptr<DIR, dir_close> d(opendir(dir.c_str()));
  if (!d) {
    // The folder itself becomes an entry with a problem, so it fails the check instead of dropping
    // out of the results.
    out.push_back({dir, {dir, with_reason("cannot read the folder", std::strerror(errno))}});
    return;
  }
  // readdir promises no order, so the number is kept beside the name. Sorted by number, ch_999
  // comes before ch_1000, which plain text order would reverse; two files of one number follow in
  // name order.
  std::vector<std::pair<long long, std::string>> found;
  while (const dirent *e = readdir(d.get())) {
    long long number = 0;
    if (chapter_number(e->d_name, number)) found.emplace_back(number, e->d_name);
  }
  if (found.empty()) {
    // Without this entry a lone empty folder would give no verdicts, and run_check would report
    // that as a pass.
    out.push_back({dir, {dir, "no chapter files (ch_NNN.<ext>) in the folder"}});
    return;
  }
  std::sort(found.begin(), found.end());
  // back() needs a non-empty path: the parser refuses empty ones, and stat in expand would fail on
  // one.
  const std::string prefix = dir.back() == '/' ? dir : dir + "/";
  for (const auto &f : found)
    out.push_back({prefix + f.second, {}});
}

// Keeps the order of the arguments, with a folder's chapters in the folder's place. A path that
// stat cannot find goes on as it is, and the reading step reports it.
std::vector<entry> expand(const std::vector<std::string> &paths) {
  std::vector<entry> out;
  for (const std::string &p : paths) {
    struct stat st;
    if (p != "-" && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      add_folder(p, out);
    else
      out.push_back({p, {}});
  }
  return out;
}

// Problems found here name e.path, the user's own word, since input may be a different path. The
// verdict holds only the message; the subject for the error line goes back through problem.
file_verdict check_one(const entry &e, const std::string &set, progress_target &target,
                       file_problem &problem) {
  file_verdict v{e.path, {}, {}};
  problem = e.problem;
  // Loudness reads the recording again for its chapters, which a pipe cannot give.
  stdin_spool spool;
  std::string input, message;
  if (problem.message.empty() && !readable_input(e.path, spool, input, message))
    problem = {"", message};
  // Reading standard input into the spool can take long, so a stop is looked for again before the
  // analysis. The verdict then has neither error nor results, and run_check discards it.
  if (problem.message.empty() && !interrupted()) {
    frame_bins bins;
    std::string no_loudness;
    failure error;
    report_text text = analyse_for_check(input, draw_progress, &target, bins, no_loudness, error);
    recording_measures m;
    if (!text)
      problem = analysis_problem(e.path, error);
    else if (!measure_recording(text.get(), bins, no_loudness, m, message))
      problem = {e.path, message};
    else
      v.results = apply_rules(set, m);
  }
  v.error = problem.message;
  return v;
}

// The help on what check prints and returns.
std::string check_help() {
  return "Output: a table per file (rule, measured figure, limit, pass or FAIL, a note where\n"
         "there is one) and a summary line, \"N of M files pass the SET rules\". With -f json\n"
         "one line per file:\n"
         "  {\"file\":\"a.wav\",\"rules\":\"audiobook\",\"pass\":false,\"checks\":[\n"
         "    {\"rule\":\"rms_db\",\"value\":-20.51,\"unit\":\"dB\",\"min\":-23,\"max\":-18,"
         "\"pass\":true},\n"
         "    {\"rule\":\"head_room_tone_s\",\"value\":0.20,\"unit\":\"s\",\"min\":0.5,\"max\":1,"
         "\"pass\":false}, ...]}\n"
         "  value: the figure as the table shows it (null when there is none); min and max only\n"
         "  on a side that has a limit; a \"note\" says why a figure is missing or refused.\n"
         "  A failing rule with a figure carries \"fix\", what would make it pass:\n"
         "    loudness  {\"gain_db\":2.3,\"limiter\":true}: the gain to the middle of the range\n"
         "              (the podcast target), and whether the peak rule then needs a limiter\n"
         "    peak      {\"limiter\":true,\"over_db\":1.2}, or the loudness fix when that gain\n"
         "              brings the peak under the limit\n"
         "    room tone {\"room_tone_s\":0.4}: seconds to add (below 0: to cut) to reach the "
         "limit\n"
         "    others    {\"noise_reduction_db\":4.5}, {\"sample_rate_hz\":44100}, "
         "{\"channels\":2},\n"
         "              {\"replace_silence\":true} for digital silence\n"
         "  A file that cannot be read gives "
         "{\"file\":...,\"rules\":...,\"pass\":false,\"error\":...}.\n"
         "A folder (a split output) is checked chapter file by chapter file, ch_001.<ext> first;\n"
         "chapters.json and the marker files are passed over.\n"
         "Exit status: 0 when every file passes, 1 when one fails or cannot be read, 2 usage\n"
         "error, 130 cancelled.";
}

// A usage message when the request cannot be carried out (before any analysis), else "".
std::string check_usage_problem(const check_request &request) {
  // Other paths may repeat; each mention is checked and counted.
  if (std::count(request.paths.begin(), request.paths.end(), "-") > 1)
    return "standard input (-) can be read only once";
  return {};
}

int run_check(const check_request &request) {
  const std::vector<entry> entries = expand(request.paths);
  std::vector<file_verdict> verdicts;
  // Sized in advance so that each check fills its own slot, while verdicts grows in the same
  // order; index i means the same file in both.
  std::vector<file_problem> problems(entries.size());
  {
    // The inner block ends the bar before any result is printed.
    progress_bar bar(entries.size(), !request.quiet && isatty(STDERR_FILENO));
    for (size_t i = 0; i < entries.size() && !interrupted(); i++) {
      progress_target target{&bar, i};
      verdicts.push_back(check_one(entries[i], request.rules, target, problems[i]));
    }
  }
  if (interrupted()) {
    print_cancelled();
    return exit_cancelled;
  }

  const bool json = request.format_name == "json";
  bool all_pass = true;
  for (size_t i = 0; i < verdicts.size(); i++) {
    const file_verdict &v = verdicts[i];
    all_pass = all_pass && v.pass();
    if (!v.error.empty()) {
      // Puts the results printed so far ahead of the error line when both streams go to one
      // terminal.
      std::fflush(stdout);
      print_error(problems[i].subject, problems[i].message);
    }
    // JSON gives a line for a failed file too, and quiet does not silence it; the table leaves
    // that file to the error line and the summary.
    if (json)
      write_stdout(render_check_json(v, request.rules));
    else if (!request.quiet && v.error.empty())
      write_stdout(render_check_table(v, request.rules) + "\n");
  }
  if (!json) write_stdout(check_summary(verdicts, request.rules));
  // A failed write outranks the verdicts: the status is a failure even when every file passed.
  if (!finish_stdout()) return exit_failed;
  return all_pass ? exit_ok : exit_failed;
}

} // namespace

void check_command::add(CLI::App &parent) {
  app = parent.add_subcommand(
      "check", "Hold each recording against a set of delivery rules (audiobook or podcast)");
  add_path(app, "FILE", request.paths,
           "Recordings of any format; - for standard input; a split folder for each of its "
           "chapter files (ch_NNN.<ext>, in order)");
  // The transform replaces what was typed with the listed spelling, so Audiobook reaches the rules
  // as audiobook.
  app->add_option("--rules", request.rules, "The rules: audiobook or podcast")
      ->required()
      ->transform(CLI::IsMember(rule_set_names(), CLI::ignore_case))
      ->type_name("SET");
  // run_check compares with "json" exactly, which holds for JSON typed in capitals only because of
  // this transform.
  app->add_option("-f,--format", request.format_name,
                  "table (default): a table per file and a summary line; json: one line per "
                  "file, for scripts")
      ->transform(CLI::IsMember({"table", "json"}, CLI::ignore_case))
      ->type_name("FORMAT");
  app->add_flag("-q,--quiet", request.quiet,
                "No progress bar; with the table format only the summary line");
  app->footer(rules_help() + check_help() +
              "\n\nExamples:\n"
              "  hushcut check --rules audiobook chapter*.mp3\n"
              "  hushcut check --rules podcast -f json episode.m4a");
}

int check_command::run() {
  std::string problem = check_usage_problem(request);
  if (!problem.empty()) {
    print_error("", problem);
    return exit_usage;
  }
  // Installed before the first file is opened, so that the interrupted() tests see a stop during
  // the analysis.
  install_signal_handlers();
  return run_check(request);
}

} // namespace hushcut_tool
