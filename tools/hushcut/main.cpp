// hushcut: the command-line face of the library. Everything it knows about audio comes through the
// public C interface; this file only defines the commands and their options and hands over.
#include "check/check_rules.h"
#include "commands/analyze_command.h"
#include "commands/check_command.h"
#include "commands/mark_command.h"
#include "commands/split_command.h"
#include "options/analysis_options.h"
#include "options/presets.h"
#include "render/format_table.h"
#include "support/command_hint.h"
#include "support/console.h"
#include "support/interrupt.h"
#include "support/media_log.h"

#include <hushcut.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

using namespace hushcut_tool;

namespace {

// CLI11 prints help and version on std::cout; a failure there is an error like any other.
int exit_after_help(const CLI::App &app, const CLI::ParseError &e) {
  int rc = app.exit(e);
  std::cout.flush();
  if (!std::cout) {
    print_error("", "cannot write to standard output");
    return exit_failed;
  }
  return rc;
}

// An empty argument names no file, and error lines could not say which one failed.
const CLI::Validator
    not_empty([](std::string &text) -> std::string { return text.empty() ? "an empty path" : ""; },
              "");

// A required path argument of a command.
CLI::Option *add_path(CLI::App *command, const char *name, std::string &target, const char *help) {
  return command->add_option(name, target, help)->required()->check(not_empty)->type_name(name);
}

} // namespace

int main(int argc, char **argv) {
  silence_media_log();
  CLI::App app{"hushcut: finds the silences in speech recordings (WAV, MP3, M4A, Opus, FLAC, "
               "the sound of a video ...) and divides them into chapters.",
               "hushcut"};
  app.set_version_flag("--version", std::string("hushcut ") + hushcut_version(),
                       "Print the library's version and exit");
  app.require_subcommand(1);
  app.footer("Exit status: 0 success, 1 a file failed, 2 usage error, 130 cancelled (Ctrl-C).\n"
             "Run 'hushcut COMMAND --help' for the options of a command.");

  CLI::App *analyze = app.add_subcommand("analyze", "Print the chapters of each file");
  analyze_request analysis;
  analysis_flags analyze_flags;
  analyze->add_option("FILE", analysis.files, "Recordings of any format; - for standard input")
      ->required()
      ->check(not_empty)
      ->type_name("FILE");
  analyze->add_option("-f,--format", analysis.format_name, format_option_help())
      ->check(CLI::IsMember(format_names(analyze_format)))
      ->type_name("FORMAT");
  analyze
      ->add_option("--page-dir", analysis.page_dir,
                   "With -f html: the folder the page will be saved in (default: the current "
                   "one), for the player's path to the recording")
      ->check(not_empty)
      ->type_name("DIR");
  analyze
      ->add_option("-j,--jobs", analysis.jobs,
                   "Analyse N files at once (default 1), sharing the cores among them")
      ->check(CLI::Range(1u, 1024u))
      ->type_name("N");
  analyze->add_flag("-q,--quiet", analysis.quiet,
                    "No progress bar, and no hint for results that look wrong");
  add_analysis_flags(analyze, analyze_flags);
  analyze->footer(formats_help() + "\n" + presets_help() +
                  "\nWith several files the results follow in argument order; the table puts each "
                  "file's\nname above its chapters. A progress bar is drawn on stderr when it is a "
                  "terminal.");

  CLI::App *split = app.add_subcommand(
      "split", "Write each chapter as OUTDIR/ch_NNN.<ext>, with OUTDIR/chapters.json");
  split_request splitting;
  analysis_flags split_flags;
  add_path(split, "FILE", splitting.file, "Recording of any format; - for standard input");
  add_path(split, "OUTDIR", splitting.out_dir, "Output folder (created if missing)");
  split->add_option("--markers", splitting.markers, markers_option_help())
      ->delimiter(',')
      ->check(CLI::IsMember(format_names(split_marker)))
      ->type_name("FORMAT");
  split
      ->add_option(
          "--format", splitting.format,
          "Chapter files: copy (default: the recording's own format, lossy packets "
          "copied, lossless samples exact), wav or flac (decoded, the recording's rate, "
          "channels and depth), wav16 (16-bit mono WAV, from a WAV file only; with --classic "
          "the default for a WAV file)")
      ->check(CLI::IsMember(split_format_names()))
      ->type_name("FORMAT");
  split->add_flag("--force", splitting.force,
                  "Replace the chapter and marker files of an earlier run in OUTDIR, and remove "
                  "those this run does not write again (other files are never touched)");
  split->add_flag("-q,--quiet", splitting.quiet,
                  "Print nothing but errors (no table, no summary, no progress bar)");
  add_analysis_flags(split, split_flags);
  split->footer(
      formats_help() + "\n" + presets_help() +
      "\nChapter files are named by codec: ch_001.mp3, .m4a (.m4b from an M4B), .opus,\n"
      ".ogg, .flac, .wav, .aiff. In OUTDIR, chapters.cue has one FILE per chapter file,\n"
      "each track at 00:00:00. OUTDIR must not hold chapter files (ch_NNN.<ext>) or\n"
      "marker files (chapters.json, chapters.cue, ...) from an earlier run unless --force\n"
      "is given; without it split stops with status 1 and writes nothing. A cancelled\n"
      "or failed split leaves no chapter file of its own under a final name.");

  CLI::App *mark = app.add_subcommand(
      "mark", "Write a copy of the recording with its chapters embedded as marks");
  mark_request marking;
  analysis_flags mark_flags;
  add_path(mark, "FILE", marking.file, "Recording of any format; - for standard input");
  add_path(mark, "OUT", marking.out_path,
           "The marked copy; its extension names the container (.m4a, .m4b, .mp3, .opus, .ogg, "
           ".mkv, .flac ...), which must hold the recording's codec");
  mark->add_option("--titles", marking.titles_file,
                   "A text file with one chapter title a line (UTF-8); chapters without a line "
                   "are called Chapter N")
      ->check(not_empty)
      ->type_name("FILE");
  mark->add_flag("--force", marking.force, "Replace OUT if it exists (never the input)");
  mark->add_flag("-q,--quiet", marking.quiet, "Print nothing but errors");
  add_analysis_flags(mark, mark_flags);
  mark->footer(presets_help() + "\nThe audio is copied unchanged. Marks tile the recording: the "
                                "first at 0, each next one\ninside the pause before its chapter. "
                                "A cancelled or failed mark leaves no OUT.");

  CLI::App *check = app.add_subcommand(
      "check", "Hold each recording against a set of delivery rules (audiobook or podcast)");
  check_request checking;
  check
      ->add_option("FILE", checking.paths,
                   "Recordings of any format; - for standard input; a split folder for each of "
                   "its chapter files (ch_NNN.<ext>, in order)")
      ->required()
      ->check(not_empty)
      ->type_name("FILE");
  check->add_option("--rules", checking.rules, "The rules: audiobook or podcast")
      ->required()
      ->check(CLI::IsMember(rule_set_names()))
      ->type_name("SET");
  check
      ->add_option("-f,--format", checking.format_name,
                   "table (default): a table per file and a summary line; json: one line per "
                   "file, for scripts")
      ->check(CLI::IsMember({"table", "json"}))
      ->type_name("FORMAT");
  check->add_flag("-q,--quiet", checking.quiet,
                  "No progress bar; with the table format only the summary line");
  check->footer(rules_help() + check_help());

  // CLI11 takes an unknown word for a stray argument; a hint serves a user better.
  const std::vector<std::string> commands = {"analyze", "split", "mark", "check"};
  if (argc > 1 && argv[1][0] != '-') {
    std::string message = unknown_command_message(argv[1], commands);
    if (!message.empty()) {
      print_error("", message);
      return exit_usage;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) return exit_after_help(app, e); // --help, --version
    std::string help = "hushcut";
    for (const CLI::App *command : {analyze, split, mark, check})
      if (command->parsed()) help += " " + command->get_name();
    print_error("", e.what());
    std::fprintf(stderr, "Run '%s --help' for usage.\n", help.c_str());
    return exit_usage;
  }

  if (check->parsed()) {
    std::string problem = check_usage_problem(checking);
    if (!problem.empty()) {
      print_error("", problem);
      return exit_usage;
    }
    install_signal_handlers();
    return run_check(checking);
  }

  // Files analysed side by side share the cores.
  analyze_flags.threads_default =
      threads_per_file(std::min<size_t>(analysis.jobs, analysis.files.size()));
  std::string opts, error;
  std::vector<std::string> warnings;
  const analysis_flags &flags = analyze->parsed() ? analyze_flags
                                : split->parsed() ? split_flags
                                                  : mark_flags;
  bool options_ok = options_text(flags, opts, error, warnings);
  for (const std::string &w : warnings)
    print_warning(w);
  if (!options_ok) {
    print_error("", error);
    return exit_usage;
  }
  if (analyze->parsed()) {
    analysis.options = opts;
    analysis.classic = flags.classic;
    error = analyze_usage_problem(analysis);
    if (!error.empty()) {
      print_error("", error);
      return exit_usage;
    }
  }

  install_signal_handlers();
  if (analyze->parsed()) return run_analyze(analysis);
  if (mark->parsed()) {
    marking.options = opts;
    return run_mark(marking);
  }
  splitting.options = opts;
  splitting.classic = flags.classic;
  splitting.format_given = split->count("--format") > 0;
  return run_split(splitting);
}
