#include "commands/analyze_command.h"

#include "check/file_problems.h"
#include "commands/envelope_analysis.h"
#include "commands/input_analysis.h"
#include "commands/result_hints.h"
#include "options/presets.h"
#include "render/format_table.h"
#include "render/formats.h"
#include "support/console.h"
#include "support/interrupt.h"
#include "support/progress.h"
#include "support/stdin_spool.h"

#include <hushcut.h>

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace hushcut_tool {
namespace {

struct outcome {
  std::string report; // the library's text on success
  failure error;      // the library's failure
  bool ok = false;
  level_envelope envelope; // for a picture
};

// Analyses every file on up to `jobs` threads; each result lands in its own slot. For a picture
// (envelope.n_points above 0) each result also holds its envelope.
std::vector<outcome> analyse_all(const std::vector<std::string> &files, const std::string &opts,
                                 unsigned jobs, progress_bar &bar,
                                 const envelope_request &envelope) {
  std::vector<outcome> results(files.size());
  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t i = next++; i < files.size(); i = next++) {
      if (interrupted()) return;
      progress_target target{&bar, i};
      report_text text =
          envelope.n_points > 0
              ? analyse_with_envelope(files[i], opts, envelope, results[i].envelope, draw_progress,
                                      &target, results[i].error)
              : analyse_input(files[i], opts, draw_progress, &target, results[i].error);
      if (text) {
        results[i].report = text.get();
        results[i].ok = true;
      }
    }
  };
  size_t n_threads = std::min<size_t>(jobs, files.size());
  std::vector<std::thread> pool;
  // A thread the system refuses leaves its share to those that started, this one at least.
  try {
    pool.reserve(n_threads);
    for (size_t t = 1; t < n_threads; t++)
      pool.emplace_back(work);
  } catch (const std::system_error &) {
  } catch (const std::bad_alloc &) {
  }
  work();
  for (auto &t : pool)
    t.join();
  return results;
}

// The titles into the report and its text, when --titles gave them.
bool with_titles(const analyze_request &request, report &r, std::string &text, std::string &error) {
  if (!request.titled) return true;
  r.titled = true;
  r.titles = request.titles;
  std::string titled;
  if (!report_with_titles(r, text, titled, error)) return false;
  text = titled;
  return true;
}

const output_format &chosen_format(const analyze_request &request) {
  const output_format *named = find_format(request.format_name);
  if (named) return *named;
  return format_of(isatty(STDOUT_FILENO) ? format::table : format::json);
}

// A usage message when the request cannot be carried out (before any analysis), else "".
std::string analyze_usage_problem(const analyze_request &request) {
  if (std::count(request.files.begin(), request.files.end(), "-") > 1)
    return "standard input (-) can be read only once";
  const output_format &fmt = chosen_format(request);
  // These formats are one document for one recording; several would not concatenate into one.
  if (request.files.size() > 1 && !fmt.per_input)
    return "-f " + request.format_name + " writes one document: give one file, or use split";
  if (!request.titles_file.empty() && request.files.size() > 1)
    return "--titles names the chapters of one recording: give one file";
  if (!request.page_dir.empty() && fmt.id != format::html)
    return "--page-dir is where the page of -f html will be saved: give -f html";
  return {};
}

int run_analyze(const analyze_request &request) {
  const std::vector<std::string> &files = request.files;
  const output_format &fmt = chosen_format(request);
  envelope_request envelope;
  envelope.n_points = fmt.envelope_bins;
  envelope.loudness = fmt.loudness;
  // The page's loudness reads the recording a second time, which standard input gives only
  // once it is kept in a file.
  stdin_spool spool;
  std::vector<std::string> inputs = files;
  if (envelope.loudness && files.size() == 1) {
    std::string error;
    if (!readable_input(files[0], spool, inputs[0], error) && !interrupted()) {
      print_error("", error);
      return exit_failed;
    }
  }
  std::vector<outcome> results;
  if (!interrupted()) {
    progress_bar bar(files.size(), !request.quiet && isatty(STDERR_FILENO));
    results = analyse_all(inputs, request.options, request.jobs, bar, envelope);
  }
  // Nothing that looks like a result once the user has asked to stop, not even finished files.
  if (interrupted()) {
    print_cancelled();
    return exit_cancelled;
  }

  int status = exit_ok;
  const bool several = files.size() > 1;
  for (size_t i = 0; i < files.size(); i++) {
    std::string text;
    failure error;
    report r;
    if (!results[i].ok) {
      error = results[i].error;
    } else if (parse_report(results[i].report, r, error.message) &&
               with_titles(request, r, results[i].report, error.message)) {
      format_input source{&r,
                          &results[i].report,
                          files[i],
                          {},
                          request.options,
                          &results[i].envelope,
                          request.page_dir};
      fmt.write(source, text, error.message);
    }
    if (!error.empty()) {
      std::fflush(stdout);
      file_problem p = analysis_problem(files[i], error);
      print_error(p.subject, p.message);
      status = exit_failed;
      continue;
    }
    // Among several files each result names its own; one file's report stays the library's.
    if (several && fmt.id == format::table)
      text = (i > 0 ? "\n" : "") + visible(files[i]) + "\n" + text;
    if (several && fmt.id == format::json)
      text = report_with_file(files[i], results[i].report) + "\n";
    write_stdout(text);
    if (!request.quiet)
      print_result_hints(files[i], inputs[i],
                         {r, results[i].report, request.options, request.classic});
  }
  return finish_stdout() ? status : exit_failed;
}

} // namespace

void analyze_command::add(CLI::App &parent) {
  app = parent.add_subcommand("analyze", "Print the chapters of each file");
  add_path(app, "FILE", request.files, "Recordings of any format; - for standard input");
  app->add_option("-f,--format", request.format_name, format_option_help())
      ->transform(CLI::IsMember(format_names(analyze_format), CLI::ignore_case))
      ->type_name("FORMAT");
  add_titles_flag(app, request.titles_file);
  add_path_flag(app, "--page-dir", request.page_dir,
                "With -f html: the folder the page will be saved in (default: the current "
                "one), for the player's path to the recording",
                "DIR");
  app->add_option("-j,--jobs", request.jobs,
                  "Analyse N files at once (default 1), sharing the cores among them")
      ->check(CLI::Range(1u, 1024u))
      ->type_name("N");
  app->add_flag("-q,--quiet", request.quiet,
                "No progress bar, and no hint for results that look wrong");
  add_analysis_flags(app, flags, true);
  app->footer(formats_help(analyze_format) + "\n" + presets_help() +
              "\nWith several files the results follow in argument order; the table puts each "
              "file's name above its chapters. A progress bar is drawn on stderr when it is a "
              "terminal.\n\n"
              "Examples:\n"
              "  hushcut analyze talk.mp3\n"
              "  hushcut analyze -f cue --titles titles.txt talk.mp3 > talk.cue\n"
              "  hushcut analyze -j 4 -f json lectures/*.m4a > chapters.jsonl");
}

int analyze_command::run() {
  // Files analysed side by side share the cores.
  flags.threads_default = threads_per_file(std::min<size_t>(request.jobs, request.files.size()));
  if (!library_options(flags, request.options)) return exit_usage;
  request.classic = flags.classic;
  std::string problem = analyze_usage_problem(request);
  if (!problem.empty()) {
    print_error("", problem);
    return exit_usage;
  }
  if (!load_titles(request.titles_file, request.titled, request.titles)) return exit_failed;
  install_signal_handlers();
  return run_analyze(request);
}

} // namespace hushcut_tool
