// hushcut: the command-line face of the library. Everything it knows about audio comes through the
// public C interface; this file only builds the app, lets each command add itself and hands over.
#include "commands/analyze_command.h"
#include "commands/check_command.h"
#include "commands/mark_command.h"
#include "commands/split_command.h"
#include "support/command_hint.h"
#include "support/console.h"
#include "support/help_format.h"
#include "support/media_log.h"

#include <hushcut.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace hushcut_tool;

namespace {

// CLI11 prints help and version on std::cout; a failure there is an error like any other.
int exit_after_help(const CLI::App &app, const CLI::ParseError &e) {
  // Prints the text that belongs to the exception and returns its exit code, which is 0 here
  // because main tests for that before calling.
  int rc = app.exit(e);
  // The flush has to come before the test: the text may still sit in the buffer, and a full disk
  // behind a redirection shows up when it is written out.
  std::cout.flush();
  if (!std::cout) {
    print_error("", "cannot write to standard output");
    return exit_failed;
  }
  return rc;
}

// A usage error names the help of the command it was found in; a mistyped flag gets the near one.
int usage_error(const CLI::App &app, const std::vector<command *> &commands,
                const CLI::ParseError &e, int argc, char **argv) {
  std::string help = "hushcut";
  const CLI::App *in = &app;
  for (const command *c : commands)
    if (c->app->parsed()) {
      help += " " + c->app->get_name();
      in = c->app;
    }
  const std::string hint = unknown_flag_message(*in, argc, argv, in == &app ? 1 : 2);
  print_error("", hint.empty() ? e.what() : hint);
  std::fprintf(stderr, "Run '%s --help' for usage.\n", help.c_str());
  return exit_usage;
}

// hushcut help [COMMAND] is "hushcut [COMMAND] --help"; "" or the usage message.
std::string help_arguments(int argc, char **argv, const std::vector<std::string> &names,
                           std::vector<std::string> &args) {
  if (argc > 3) return "help takes one command at most";
  args = {argv[0]};
  if (argc == 3) {
    std::string message = unknown_command_message(argv[2], names);
    if (!message.empty()) return message;
    args.push_back(argv[2]);
  }
  args.push_back("--help");
  return {};
}

} // namespace

int main(int argc, char **argv) {
  silence_media_log();
  CLI::App app{"hushcut: finds the silences in speech recordings (WAV, MP3, M4A, Opus, FLAC, "
               "the sound of a video ...) and divides them into chapters.",
               "hushcut"};
  // Commands take the formatter when they are added.
  app.formatter(std::make_shared<wrapping_formatter>(help_width()));
  app.set_version_flag("--version", std::string("hushcut ") + hushcut_version(),
                       "Print the library's version and exit");
  app.require_subcommand(1);
  app.footer("Exit status: 0 success, 1 a file failed, 2 usage error, 130 cancelled (Ctrl-C).\n"
             "Run 'hushcut help COMMAND' or 'hushcut COMMAND --help' for the options of a "
             "command.\n\n"
             "Examples:\n"
             "  hushcut analyze talk.mp3\n"
             "  hushcut split talk.mp3 chapters --markers cue\n"
             "  hushcut mark talk.m4a talk.m4b --titles titles.txt");

  analyze_command analyze;
  split_command split;
  mark_command mark;
  check_command check;
  const std::vector<command *> commands = {&analyze, &split, &mark, &check};
  std::vector<std::string> names;
  for (command *c : commands) {
    c->add(app);
    names.push_back(c->app->get_name());
  }

  std::vector<std::string> help_args;
  std::vector<char *> help_argv;
  if (argc > 1 && std::string(argv[1]) == "help") {
    std::string message = help_arguments(argc, argv, names, help_args);
    if (!message.empty()) {
      print_error("", message);
      return exit_usage;
    }
    for (std::string &a : help_args)
      help_argv.push_back(&a[0]);
    argc = static_cast<int>(help_argv.size());
    argv = help_argv.data();
  }
  // CLI11 takes an unknown word for a stray argument; a hint serves a user better.
  if (argc > 1 && argv[1][0] != '-') {
    std::string message = unknown_command_message(argv[1], names);
    if (!message.empty()) {
      print_error("", message);
      return exit_usage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // --help and --version end the parse with status 0.
    return e.get_exit_code() == 0 ? exit_after_help(app, e)
                                  : usage_error(app, commands, e, argc, argv);
  }
  for (command *c : commands)
    if (c->app->parsed()) return c->run();
  return exit_usage; // require_subcommand(1) lets no parse end without a command
}
