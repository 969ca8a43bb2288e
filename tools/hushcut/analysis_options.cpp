#include "analysis_options.h"

#include <CLI/CLI.hpp>
#include <yyjson.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace hushcut_tool {
namespace {

struct doc_free {
  void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
  void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};

// What is wrong with a finite value under its rule, after the value's text; "" when nothing.
// The library would take such values and find nonsense (no sound above full scale, time running
// backwards), so they are refused here.
std::string rule_problem(value_rule rule, double v) {
  // The library keeps options in single precision, where such a value becomes infinite.
  if (std::fabs(v) > FLT_MAX) return " is too large";
  switch (rule) {
  case value_rule::level_db: return v > 0 ? " is above 0 dBFS, louder than full scale" : "";
  case value_rule::seconds: return v < 0 ? " is negative; give seconds, 0 or more" : "";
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

// Checks every member of the --options object: a known key needs a number within its rule, an
// unknown one is only worth a warning, as the library ignores it.
bool check_members(const analysis_flags &flags, yyjson_val *root, std::string &error,
                   std::vector<std::string> &warnings) {
  yyjson_obj_iter it = yyjson_obj_iter_with(root);
  yyjson_val *key;
  while ((key = yyjson_obj_iter_next(&it))) {
    yyjson_val *value = yyjson_obj_iter_get_val(key);
    const char *name = yyjson_get_str(key);
    const analysis_flags::number_flag *known = nullptr;
    for (const auto &n : flags.numbers)
      if (std::strcmp(n.key, name) == 0) known = &n;
    if (!known && std::strcmp(name, "sample_rate") == 0) {
      warnings.push_back("option key 'sample_rate' in --options is ignored: a WAV file gives its "
                         "own rate");
      continue;
    }
    if (!known) {
      std::string list;
      for (const auto &n : flags.numbers)
        list += std::string(list.empty() ? "" : ", ") + n.key;
      warnings.push_back("unknown option key '" + std::string(name) +
                         "' in --options (known: " + list + ")");
      continue;
    }
    if (!yyjson_is_num(value)) {
      error = "--options: " + std::string(name) + ": " + json_text(value) + " is not a number";
      return false;
    }
    std::string problem = rule_problem(known->rule, yyjson_get_num(value));
    if (!problem.empty()) {
      error = "--options: " + std::string(name) + ": " + json_text(value) + problem;
      return false;
    }
  }
  return true;
}

} // namespace

void add_analysis_flags(CLI::App *app, analysis_flags &flags) {
  for (auto &n : flags.numbers)
    n.option =
        app->add_option(n.flag, n.value, n.help)->check(number_check(n.rule))->type_name("NUMBER");
  app->add_option("--options", flags.options_json,
                  "Options as a JSON object, e.g. '{\"threshold_db\": -35}'; the flags above "
                  "override its keys")
      ->type_name("JSON");
}

bool options_text(const analysis_flags &flags, std::string &out, std::string &error,
                  std::vector<std::string> &warnings) {
  const std::string &given = flags.options_json;
  const char *source = given.empty() ? "{}" : given.c_str();
  yyjson_read_err err{};
  std::unique_ptr<yyjson_doc, doc_free> doc(
      yyjson_read_opts(const_cast<char *>(source), std::strlen(source), 0, nullptr, &err));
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
  if (!check_members(flags, root, error, warnings)) return false;

  bool any_flag = false;
  for (const auto &n : flags.numbers)
    any_flag = any_flag || n.option->count() > 0;
  if (!any_flag) {
    out = given;
    return true;
  }
  std::unique_ptr<yyjson_mut_doc, doc_free> mdoc(yyjson_doc_mut_copy(doc.get(), nullptr));
  yyjson_mut_val *mroot = mdoc ? yyjson_mut_doc_get_root(mdoc.get()) : nullptr;
  if (!mroot) {
    error = "out of memory";
    return false;
  }
  for (const auto &n : flags.numbers) {
    if (n.option->count() == 0) continue;
    // The library takes the first member of a name, so an earlier one must go.
    yyjson_mut_obj_remove_key(mroot, n.key);
    yyjson_mut_obj_add_real(mdoc.get(), mroot, n.key, n.value);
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

} // namespace hushcut_tool
