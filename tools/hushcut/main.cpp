// hushcut: the command-line face of the library. Everything it knows about audio comes through the
// public C interface; this file only builds the app, lets each command add itself and hands over.
#include "commands/analyze_command.h"
#include "commands/check_command.h"
#include "commands/mark_command.h"
#include "commands/split_command.h"
#include "support/command_hint.h"
#include "support/console.h"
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
  int rc = app.exit(e);
  std::cout.flush();
  if (!std::cout) {
    print_error("", "cannot write to standard output");
    return exit_failed;
  }
  return rc;
}

// A usage error names the help of the command it was found in.
int usage_error(const std::vector<command *> &commands, const CLI::ParseError &e) {
  std::string help = "hushcut";
  for (const command *c : commands)
    if (c->app->parsed()) help += " " + c->app->get_name();
  print_error("", e.what());
  std::fprintf(stderr, "Run '%s --help' for usage.\n", help.c_str());
  return exit_usage;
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
    return e.get_exit_code() == 0 ? exit_after_help(app, e) : usage_error(commands, e);
  }
  for (command *c : commands)
    if (c->app->parsed()) return c->run();
  return exit_usage; // require_subcommand(1) lets no parse end without a command
}
