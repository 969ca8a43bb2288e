#include "options/analysis_options.h"

#include "options/option_table.h"
#include "options/presets.h"
#include "support/json_owner.h"

#include <CLI/CLI.hpp>
#include <yyjson.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sched.h>

namespace hushcut_tool {
namespace {

// The tool's rule for the value of each key whose values it checks; which keys the library reads
// comes from the library's table.
struct known_key {
  const char *key;
  value_rule rule;
};
const known_key known_keys[] = {
    {"threshold_db", value_rule::level_db},    {"min_silence_s", value_rule::seconds},
    {"min_chapter_s", value_rule::seconds},    {"padding_s", value_rule::seconds},
    {"max_chapter_s", value_rule::seconds},    {"threshold_auto", value_rule::boolean},
    {"keep_short", value_rule::boolean},       {"steady_pauses", value_rule::boolean},
    {"min_pause_s", value_rule::seconds},      {"cut_at_pauses", value_rule::boolean},
    {"contiguous", value_rule::boolean},       {"chapters", value_rule::count},
    {"target_chapter_s", value_rule::seconds}, {"noise_tracking", value_rule::boolean},
    {"pause_auto", value_rule::boolean},       {"speech_band", value_rule::boolean},
};

// The most threads the library uses for one analysis, from its table: it would take more as that.
unsigned threads_limit() {
  const library_option *o = find_library_option("threads");
  return o && o->has_max && o->max >= 1 && o->max <= 65536 ? static_cast<unsigned>(o->max) : 4096;
}

// What is wrong with a finite value under its rule, after the value's text; "" when nothing.
// The library would take such values and find nonsense (no sound above full scale, time running
// backwards), so they are refused here.
std::string rule_problem(value_rule rule, double v) {
  // The library keeps options in single precision, where such a value becomes infinite.
  if (std::fabs(v) > FLT_MAX) return " is too large";
  switch (rule) {
  case value_rule::level_db: return v > 0 ? " is above 0 dBFS, louder than full scale" : "";
  case value_rule::seconds: return v < 0 ? " is negative; give seconds, 0 or more" : "";
  case value_rule::count:
    return v < 1 || v != std::floor(v) ? " is not a whole number of 1 or more" : "";
  case value_rule::boolean: return {};
  }
  return {};
}

// A finite decimal number within its rule: CLI11's own conversion lets "nan" and "inf" through.
CLI::Validator number_check(value_rule rule) {
  return CLI::Validator(
      [rule](std::string &text) -> std::string {
        char *end = nullptr;
        errno = 0;
        double v = std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v))
          return "'" + text + "' is not a number";
        std::string problem = rule_problem(rule, v);
        return problem.empty() ? problem : "'" + text + "'" + problem;
      },
      "");
}

std::string json_text(yyjson_val *v) {
  char *text = yyjson_val_write(v, 0, nullptr);
  std::string out = text ? text : "?";
  std::free(text);
  return out;
}

// Checks every member of the --options object: a known key needs a value within its rule, an
// unknown one is only worth a warning, as the library ignores it.
bool check_members(yyjson_val *root, std::string &error, std::vector<std::string> &warnings) {
  yyjson_obj_iter it = yyjson_obj_iter_with(root);
  yyjson_val *key;
  while ((key = yyjson_obj_iter_next(&it))) {
    yyjson_val *value = yyjson_obj_iter_get_val(key);
    const char *name = yyjson_get_str(key);
    const known_key *known = nullptr;
    for (const known_key &k : known_keys)
      if (std::strcmp(k.key, name) == 0) known = &k;
    if (!known && std::strcmp(name, "threads") == 0) {
      // How the work is shared, not what is found: any whole number up to the library's most.
      const unsigned most = threads_limit();
      if (!yyjson_is_num(value) || !(yyjson_get_num(value) >= 0) ||
          yyjson_get_num(value) != std::floor(yyjson_get_num(value)) ||
          yyjson_get_num(value) > most) {
        error = "--options: threads: " + json_text(value) + " is not a whole number from 0 to " +
                std::to_string(most);
        return false;
      }
      continue;
    }
    if (!known && std::strcmp(name, "loudness") == 0) {
      // What else is measured, not what is found.
      if (!yyjson_is_bool(value)) {
        error = "--options: loudness: " + json_text(value) + " is not true or false";
        return false;
      }
      continue;
    }
    if (!known && std::strcmp(name, "sample_rate") == 0) {
      warnings.push_back("option key 'sample_rate' in --options is ignored: a WAV file gives its "
                         "own rate");
      continue;
    }
    if (!find_library_option(name)) {
      std::string list;
      for (const library_option &o : library_options())
        list += (list.empty() ? "" : ", ") + o.key;
      warnings.push_back("unknown option key '" + std::string(name) +
                         "' in --options (known: " + list + ")");
      continue;
    }
    if (!known) continue;
    std::string problem;
    if (known->rule == value_rule::boolean)
      problem = yyjson_is_bool(value) ? "" : " is not true or false";
    else if (!yyjson_is_num(value))
      problem = " is not a number";
    else
      problem = rule_problem(known->rule, yyjson_get_num(value));
    if (!problem.empty()) {
      error = "--options: " + std::string(name) + ": " + json_text(value) + problem;
      return false;
    }
  }
  return true;
}

// The tool's defaults with the preset's values written over them.
std::vector<option_setting> base_settings(const analysis_flags &flags) {
  std::vector<option_setting> out;
  if (!flags.classic) out = tool_defaults();
  const preset *p = flags.preset.empty() ? nullptr : find_preset(flags.preset);
  if (!p) return out;
  for (const option_setting &s : p->settings) {
    auto same = [&](const option_setting &o) { return std::strcmp(o.key, s.key) == 0; };
    auto at = std::find_if(out.begin(), out.end(), same);
    if (at != out.end())
      *at = s;
    else
      out.push_back(s);
  }
  return out;
}

bool add_setting(yyjson_mut_doc *doc, yyjson_mut_val *root, const char *key, value_rule rule,
                 double value) {
  // The library takes the first member of a name, so an earlier one must go.
  yyjson_mut_obj_remove_key(root, key);
  switch (rule) {
  case value_rule::boolean: return yyjson_mut_obj_add_bool(doc, root, key, value != 0);
  case value_rule::count:
    return yyjson_mut_obj_add_int(doc, root, key, static_cast<int64_t>(value));
  default: return yyjson_mut_obj_add_real(doc, root, key, value);
  }
}

// The text with "threads" set to n, over any member of that name.
bool set_threads(std::string &text, unsigned n) {
  const std::string source = text.empty() ? "{}" : text;
  json_doc doc(yyjson_read(source.data(), source.size(), 0));
  json_mut_doc mdoc(doc ? yyjson_doc_mut_copy(doc.get(), nullptr) : nullptr);
  yyjson_mut_val *root = mdoc ? yyjson_mut_doc_get_root(mdoc.get()) : nullptr;
  if (!root || !add_setting(mdoc.get(), root, "threads", value_rule::count, n)) return false;
  char *out = yyjson_mut_write(mdoc.get(), 0, nullptr);
  if (!out) return false;
  text = out;
  std::free(out);
  return true;
}

// The cores this process may run on, as the library counts them for "threads": 0.
unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// The options text with the threads of the analysis: those given, else the default.
bool add_threads(const analysis_flags &flags, std::string &out, std::string &error) {
  bool ok = true;
  if (flags.threads_option && flags.threads_option->count() > 0) {
    ok = set_threads(out, flags.threads);
  } else {
    const char *source = flags.options_json.empty() ? "{}" : flags.options_json.c_str();
    json_doc doc(yyjson_read(source, std::strlen(source), 0));
    if (!doc || !yyjson_obj_get(yyjson_doc_get_root(doc.get()), "threads"))
      ok = set_threads(out, flags.threads_default);
  }
  if (!ok) error = "out of memory";
  return ok;
}

} // namespace

unsigned threads_per_file(size_t files_at_once) {
  if (files_at_once <= 1) return 0;
  const unsigned cores = usable_cores();
  return cores / files_at_once > 0 ? static_cast<unsigned>(cores / files_at_once) : 1;
}

void add_analysis_flags(CLI::App *app, analysis_flags &flags, bool jobs) {
  for (auto &n : flags.numbers)
    n.option =
        app->add_option(n.flag, n.value, n.help)->check(number_check(n.rule))->type_name("NUMBER");
  app->add_option("--options", flags.options_json,
                  "Options as a JSON object, e.g. '{\"threshold_db\": -35}'; the flags above "
                  "override its keys, and its keys those of the preset")
      ->type_name("JSON");
  CLI::Option *preset =
      app->add_option("--preset", flags.preset,
                      "Options for a kind of recording: audiobook, podcast, lecture or asr (the "
                      "values are listed below)")
          ->transform(CLI::IsMember(preset_names(), CLI::ignore_case))
          ->type_name("NAME");
  app->add_flag("--classic", flags.classic,
                "The library's plain defaults: a fixed threshold, no measured levels, "
                "--min-silence as quiet beyond the padding")
      ->excludes(preset);
  flags.threads_option =
      app->add_option("--threads", flags.threads,
                      jobs ? "Threads for one file's analysis, 0 for one per core (default: every "
                             "core, shared among the files -j runs at once); the results do not "
                             "change"
                           : "Threads for the analysis, 0 for one per core (default: every core); "
                             "the results do not change")
          ->check(CLI::Range(0u, threads_limit()))
          ->type_name("N");
}

bool options_text(const analysis_flags &flags, std::string &out, std::string &error,
                  std::vector<std::string> &warnings) {
  const std::string &given = flags.options_json;
  const char *source = given.empty() ? "{}" : given.c_str();
  yyjson_read_err err{};
  json_doc doc(yyjson_read_opts(const_cast<char *>(source), std::strlen(source), 0, nullptr, &err));
  if (!doc) {
    error = std::string("--options: not valid JSON (") + err.msg + " at character " +
            std::to_string(err.pos + 1) + ")";
    return false;
  }
  yyjson_val *root = yyjson_doc_get_root(doc.get());
  if (!yyjson_is_obj(root)) {
    error = "--options: not a JSON object";
    return false;
  }
  if (!check_members(root, error, warnings)) return false;

  bool any_flag = false;
  for (const auto &n : flags.numbers)
    any_flag = any_flag || n.option->count() > 0;
  const std::vector<option_setting> base = base_settings(flags);
  // The text as given, so that the library sees exactly what it always saw.
  if (!any_flag && base.empty()) {
    out = given;
    return add_threads(flags, out, error);
  }
  json_mut_doc mdoc(yyjson_doc_mut_copy(doc.get(), nullptr));
  yyjson_mut_val *mroot = mdoc ? yyjson_mut_doc_get_root(mdoc.get()) : nullptr;
  bool ok = mroot != nullptr;
  // The keys of --options stand over the defaults and the preset.
  for (const option_setting &s : base)
    if (ok && !yyjson_obj_get(root, s.key))
      ok = add_setting(mdoc.get(), mroot, s.key,
                       s.is_bool ? value_rule::boolean : value_rule::seconds, s.number);
  // A threshold the user gives is the one to use: by flag always, in --options unless the same
  // object asks for threshold_auto outright.
  bool fixed_threshold =
      yyjson_obj_get(root, "threshold_db") && !yyjson_obj_get(root, "threshold_auto");
  for (const auto &n : flags.numbers) {
    if (!ok || n.option->count() == 0) continue;
    const char *key = flags.classic && n.classic_key ? n.classic_key : n.key;
    ok = add_setting(mdoc.get(), mroot, key, n.rule, n.value);
    fixed_threshold = fixed_threshold || std::strcmp(key, "threshold_db") == 0;
  }
  if (ok && !flags.classic && fixed_threshold)
    ok = add_setting(mdoc.get(), mroot, "threshold_auto", value_rule::boolean, 0);
  // A padding the user gives is the room tone to keep, over a preset's rooms and the defaults'
  // share of each pause.
  bool padding_given = yyjson_obj_get(root, "padding_s") != nullptr;
  for (const auto &n : flags.numbers)
    padding_given =
        padding_given || (n.option->count() > 0 && std::strcmp(n.key, "padding_s") == 0);
  for (const char *room : {"head_room_s", "tail_room_s", "pause_share"})
    if (ok && padding_given && !yyjson_obj_get(root, room)) yyjson_mut_obj_remove_key(mroot, room);
  char *text = ok ? yyjson_mut_write(mdoc.get(), 0, nullptr) : nullptr;
  if (!text) {
    error = "out of memory";
    return false;
  }
  out = text;
  std::free(text);
  return add_threads(flags, out, error);
}

} // namespace hushcut_tool
