// hushcut: the command-line face of the library. Everything it knows about audio comes through the
// public C interface; this file only parses arguments, schedules files and prints.
#include "formats.h"
#include "progress.h"

#include <hushcut.h>

#include <CLI/CLI.hpp>
#include <yyjson.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace hushcut_tool;

namespace {

constexpr int exit_ok = 0, exit_failed = 1, exit_usage = 2, exit_cancelled = 130;

// Set by the SIGINT handler, read by the progress callbacks on every worker thread.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void on_sigint(int) { g_interrupted.store(true); }

void install_sigint_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  // A second Ctrl-C gets the default action, for a user who does not want to wait.
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
}

void print_error(const std::string &file, const std::string &message) {
  std::fprintf(stderr, "hushcut: %s: %s\n", file.c_str(), message.c_str());
}

void print_cancelled() { std::fputs("hushcut: cancelled\n", stderr); }

bool write_stdout(const std::string &text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

std::string base_name(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct report_text_free {
  void operator()(char *s) const { hushcut_free_string(s); }
};
using report_text = std::unique_ptr<char, report_text_free>;

struct mut_doc_free {
  void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};

// ---- analysis options -------------------------------------------------------------------------

struct analysis_flags {
  struct number_flag {
    const char *flag, *key, *help;
    double value = 0;
    CLI::Option *option = nullptr;
  };
  number_flag numbers[5] = {
      {"--threshold-db", "threshold_db", "Level between silence and sound, dBFS (default -40)"},
      {"--min-silence", "min_silence_s", "Seconds of quiet that end a chapter (default 0.8)"},
      {"--min-chapter", "min_chapter_s", "Shortest chapter, seconds (default 5)"},
      {"--padding", "padding_s", "Seconds added at both ends of each chapter (default 0.25)"},
      {"--max-chapter", "max_chapter_s",
       "Cut longer chapters into pieces this long (default 0: never)"},
  };
  std::string options_json;
};

// A finite decimal number: CLI11's own conversion lets "nan" and "inf" through.
const CLI::Validator number_check(
    [](std::string &text) -> std::string {
      char *end = nullptr;
      errno = 0;
      double v = std::strtod(text.c_str(), &end);
      if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v))
        return "'" + text + "' is not a number";
      return {};
    },
    "");

void add_analysis_flags(CLI::App *app, analysis_flags &flags) {
  for (auto &n : flags.numbers)
    n.option = app->add_option(n.flag, n.value, n.help)->check(number_check)->type_name("NUMBER");
  app->add_option("--options", flags.options_json,
                  "Options as a JSON object, e.g. '{\"threshold_db\": -35}'; the flags above "
                  "override its keys")
      ->type_name("JSON");
}

// The options text for the library: --options with the flags written over its keys, or NULL-like
// empty text for all defaults. Returns false with a usage message.
bool options_text(const analysis_flags &flags, std::string &out, std::string &error) {
  const std::string &given = flags.options_json;
  bool any_flag = false;
  for (const auto &n : flags.numbers)
    any_flag = any_flag || n.option->count() > 0;
  const char *source = given.empty() ? "{}" : given.c_str();
  yyjson_doc *doc = yyjson_read(source, std::strlen(source), 0);
  if (!doc) {
    error = "--options: not valid JSON";
    return false;
  }
  std::unique_ptr<yyjson_mut_doc, mut_doc_free> mdoc(yyjson_doc_mut_copy(doc, nullptr));
  bool is_object = yyjson_is_obj(yyjson_doc_get_root(doc));
  yyjson_doc_free(doc);
  if (!is_object) {
    error = "--options: not a JSON object";
    return false;
  }
  if (!any_flag) {
    out = given;
    return true;
  }
  yyjson_mut_val *root = mdoc ? yyjson_mut_doc_get_root(mdoc.get()) : nullptr;
  if (!root) {
    error = "out of memory";
    return false;
  }
  for (const auto &n : flags.numbers) {
    if (n.option->count() == 0) continue;
    // The library takes the first member of a name, so an earlier one must go.
    yyjson_mut_obj_remove_key(root, n.key);
    yyjson_mut_obj_add_real(mdoc.get(), root, n.key, n.value);
  }
  char *text = yyjson_mut_write(mdoc.get(), 0, nullptr);
  if (!text) {
    error = "out of memory";
    return false;
  }
  out = text;
  std::free(text);
  return true;
}

// ---- analyze ----------------------------------------------------------------------------------

struct outcome {
  std::string report; // the library's text on success
  std::string error;  // the library's message on failure
  bool ok = false;
};

struct callback_context {
  progress_bar *bar;
  size_t file;
};

extern "C" int32_t on_progress(int32_t percent, const char *stage, void *user_data) {
  auto *ctx = static_cast<callback_context *>(user_data);
  ctx->bar->update(ctx->file, percent, stage);
  return g_interrupted.load() ? 1 : 0;
}

// Analyses every file on up to `jobs` threads; each result lands in its own slot.
std::vector<outcome> analyse_all(const std::vector<std::string> &files, const std::string &opts,
                                 unsigned jobs, progress_bar &bar) {
  std::vector<outcome> results(files.size());
  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t i = next++; i < files.size(); i = next++) {
      if (g_interrupted.load()) return;
      callback_context ctx{&bar, i};
      report_text text(hushcut_analyze_progress(files[i].c_str(), opts.c_str(), on_progress, &ctx));
      if (text) {
        results[i].report = text.get();
        results[i].ok = true;
      } else {
        // The message belongs to this thread and is read before its next call.
        results[i].error = hushcut_last_error();
      }
    }
  };
  size_t n_threads = std::min<size_t>(jobs, files.size());
  std::vector<std::thread> pool;
  for (size_t t = 1; t < n_threads; t++)
    pool.emplace_back(work);
  work();
  for (auto &t : pool)
    t.join();
  return results;
}

int run_analyze(const std::vector<std::string> &files, const std::string &format_name,
                unsigned jobs, bool quiet, const std::string &opts) {
  format fmt = isatty(STDOUT_FILENO) ? format::table : format::json;
  if (!format_name.empty()) format_from_name(format_name, fmt);

  std::vector<outcome> results;
  {
    progress_bar bar(files.size(), !quiet && isatty(STDERR_FILENO));
    results = analyse_all(files, opts, jobs, bar);
  }
  // Nothing that looks like a result once the user has asked to stop, not even finished files.
  if (g_interrupted.load()) {
    print_cancelled();
    return exit_cancelled;
  }

  int status = exit_ok;
  bool headings = fmt == format::table && files.size() > 1;
  for (size_t i = 0; i < files.size(); i++) {
    std::string text, error;
    report r;
    if (!results[i].ok) {
      error = results[i].error;
    } else if (parse_report(results[i].report, r, error)) {
      render(fmt, r, results[i].report, base_name(files[i]), text, error);
    }
    if (!error.empty()) {
      std::fflush(stdout);
      print_error(files[i], error);
      status = exit_failed;
      continue;
    }
    if (headings) text = (i > 0 ? "\n" : "") + files[i] + "\n" + text;
    write_stdout(text);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("hushcut: cannot write the output\n", stderr);
    return exit_failed;
  }
  return status;
}

// ---- split ------------------------------------------------------------------------------------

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

bool write_file(const std::string &path, const std::string &text) {
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
  return std::fclose(f.release()) == 0 && ok;
}

// The library's export runs to its end without a callback, so Ctrl-C is honoured before it starts
// and once it returns: then no marker file is written and no table printed.
int run_split(const std::string &file, const std::string &out_dir,
              const std::vector<std::string> &marker_names, const std::string &opts) {
  if (g_interrupted.load()) {
    print_cancelled();
    return exit_cancelled;
  }
  int32_t n = hushcut_write_chapters(file.c_str(), opts.c_str(), out_dir.c_str());
  if (n < 0) {
    print_error(file, hushcut_last_error());
    return exit_failed;
  }
  if (g_interrupted.load()) {
    print_cancelled();
    return exit_cancelled;
  }

  std::string json_path = out_dir + "/chapters.json", text, error;
  report r;
  if (!read_file(json_path, text)) {
    print_error(json_path, "cannot read");
    return exit_failed;
  }
  if (!parse_report(text, r, error)) {
    print_error(json_path, error);
    return exit_failed;
  }
  std::vector<std::string> written = {"chapters.json"};
  for (const std::string &name : marker_names) {
    format fmt;
    format_from_name(name, fmt);
    std::string markers, path = out_dir + "/" + marker_file_name(fmt);
    if (!render(fmt, r, text, base_name(file), markers, error)) {
      print_error(file, error);
      return exit_failed;
    }
    if (!write_file(path, markers)) {
      print_error(path, "cannot write");
      return exit_failed;
    }
    written.push_back(marker_file_name(fmt));
  }

  std::string summary = render_table(r, true) + "wrote " + std::to_string(n) +
                        (n == 1 ? " chapter file" : " chapter files");
  for (size_t i = 0; i < written.size(); i++)
    summary += (i + 1 == written.size() ? " and " : ", ") + written[i];
  summary += " to " + out_dir + "\n";
  write_stdout(summary);
  return std::fflush(stdout) == 0 ? exit_ok : exit_failed;
}

const char *formats_help =
    "Formats:\n"
    "  table       readable table: number, start, end, length (h:mm:ss.mmm), peak dBFS\n"
    "  json        the library's report, unchanged, one line per file\n"
    "  cue         CUE sheet: one TRACK per chapter, INDEX 01 at its start in mm:ss:ff\n"
    "              (75 frames a second)\n"
    "  audacity    Audacity label track: start<TAB>end<TAB>label, seconds with 6 decimals\n"
    "  ffmetadata  FFmpeg chapter metadata (;FFMETADATA1, TIMEBASE=1/1000), for muxing\n"
    "              M4B, MP4 or MKV\n"
    "  vtt         WebVTT chapters, hh:mm:ss.mmm --> hh:mm:ss.mmm\n"
    "  podcast     Podcasting 2.0 chapters JSON, version 1.2.0 (startTime, endTime, title)\n"
    "Times: the report's seconds are rounded to the nearest millisecond, and every format is\n"
    "written from those milliseconds (CUE frames rounded to the nearest 1/75 s of them); a\n"
    "length is end minus start.";

} // namespace

int main(int argc, char **argv) {
  CLI::App app{"hushcut: finds the silences in speech recordings (WAV) and divides them into "
               "chapters.",
               "hushcut"};
  app.set_version_flag("--version", std::string("hushcut ") + hushcut_version(),
                       "Print the library's version and exit");
  app.require_subcommand(1);
  app.footer("Exit status: 0 success, 1 a file failed, 2 usage error, 130 cancelled (Ctrl-C).\n"
             "Run 'hushcut COMMAND --help' for the options of a command.");

  CLI::App *analyze = app.add_subcommand("analyze", "Print the chapters of each file");
  std::vector<std::string> files;
  std::string format_name;
  unsigned jobs = 1;
  bool quiet = false;
  analysis_flags analyze_flags;
  analyze->add_option("FILE", files, "WAV files")->required()->type_name("FILE");
  analyze
      ->add_option("-f,--format", format_name,
                   "Output format (default: table on a terminal, json otherwise)")
      ->check(CLI::IsMember(format_names()))
      ->type_name("FORMAT");
  analyze->add_option("-j,--jobs", jobs, "Analyse N files at once (default 1)")
      ->check(CLI::Range(1u, 1024u))
      ->type_name("N");
  analyze->add_flag("-q,--quiet", quiet, "No progress bar");
  add_analysis_flags(analyze, analyze_flags);
  analyze->footer(std::string(formats_help) +
                  "\nWith several files the results follow in argument order; the table puts each "
                  "file's\nname above its chapters. A progress bar is drawn on stderr when it is a "
                  "terminal.");

  CLI::App *split = app.add_subcommand(
      "split", "Write each chapter as OUTDIR/ch_NNN.wav, with OUTDIR/chapters.json");
  std::string split_file, out_dir;
  std::vector<std::string> markers;
  analysis_flags split_flags;
  split->add_option("FILE", split_file, "WAV file")->required()->type_name("FILE");
  split->add_option("OUTDIR", out_dir, "Output folder (created if missing)")
      ->required()
      ->type_name("OUTDIR");
  std::vector<std::string> marker_choices(format_names().begin() + 2, format_names().end());
  split
      ->add_option("--markers", markers,
                   "Also write a marker file beside the chapters: cue (chapters.cue), audacity "
                   "(chapters.labels.txt), ffmetadata (chapters.ffmetadata), vtt (chapters.vtt), "
                   "podcast (chapters.podcast.json); repeat or separate with commas for several")
      ->delimiter(',')
      ->check(CLI::IsMember(marker_choices))
      ->type_name("FORMAT");
  add_analysis_flags(split, split_flags);
  split->footer(formats_help);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) return app.exit(e); // --help, --version
    std::fprintf(stderr, "hushcut: %s\nRun 'hushcut --help' for usage.\n", e.what());
    return exit_usage;
  }

  std::string opts, error;
  const analysis_flags &flags = analyze->parsed() ? analyze_flags : split_flags;
  if (!options_text(flags, opts, error)) {
    std::fprintf(stderr, "hushcut: %s\n", error.c_str());
    return exit_usage;
  }

  install_sigint_handler();
  if (analyze->parsed()) return run_analyze(files, format_name, jobs, quiet, opts);
  return run_split(split_file, out_dir, markers, opts);
}
