// The options: their defaults and their reading from a JSON text.
#include "base/base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------------------------
// Options

// The documented defaults, written out rather than taken from hush_opts_defaults.
struct want {
  // The values are positional, so they must follow the order of the members in hush_opts.
  hush_opts o{-40.0f, 0.8f, 5.0f, 0.25f, 0.0f, 16000};
  // Each setter changes one field and returns the object, so a row names only what differs from
  // the defaults: want().thr(-35.5f).rate(8000).o. The record is copied out at the end, before the
  // temporary goes away.
  want &thr(float v) { return o.threshold_db = v, *this; }
  want &sil(float v) { return o.min_silence_s = v, *this; }
  want &chap(float v) { return o.min_chapter_s = v, *this; }
  want &pad(float v) { return o.padding_s = v, *this; }
  want &max(float v) { return o.max_chapter_s = v, *this; }
  want &rate(int32_t v) { return o.sample_rate = v, *this; }
};

// Gives the float's raw bits, so that -0.0f and 0.0f, which compare equal with ==, count as
// different. The "padding_s": -0.0 row depends on this.
uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Compares the floats bit for bit, with no tolerance. The value itself is added to the message, as
// the bits alone are hard to read.
void expect_opts(const hush_opts &got, const hush_opts &w) {
  EXPECT_EQ(bits(got.threshold_db), bits(w.threshold_db)) << got.threshold_db;
  EXPECT_EQ(bits(got.min_silence_s), bits(w.min_silence_s)) << got.min_silence_s;
  EXPECT_EQ(bits(got.min_chapter_s), bits(w.min_chapter_s)) << got.min_chapter_s;
  EXPECT_EQ(bits(got.padding_s), bits(w.padding_s)) << got.padding_s;
  EXPECT_EQ(bits(got.max_chapter_s), bits(w.max_chapter_s)) << got.max_chapter_s;
  EXPECT_EQ(got.sample_rate, w.sample_rate);
}

TEST(Options, DefaultsAreTheDocumentedValues) {
  hush_opts o;
  // Filler bytes, so a field that is left unwritten cannot pass by chance as a default.
  std::memset(&o, 0x5a, sizeof o);
  hush_opts_defaults(&o);
  expect_opts(o, want().o);
  // This is the exact value of 0.8f. It pins the default to the float nearest 0.8, independently
  // of the literal in want.
  EXPECT_EQ(static_cast<double>(o.min_silence_s), 0.800000011920928955078125);
}

// "threads" and "loudness" change how the work is done or what else is measured, never the
// chapters: they do not count as a chapter option, and values that mean nothing keep the default.
TEST(Options, WorkOptions) {
  struct row {
    const char *json;
    int32_t threads, loudness;
  };
  // The default is 1 thread and no loudness. 0 is a real choice and is stored, 2.5, -1 and "4"
  // fall back to 1, and 1e12 is stored as INT32_MAX, because the limit on workers is not applied
  // while parsing.
  const row rows[] = {
      {R"({"threads": 4})", 4, 0},
      {R"({"threads": 0})", 0, 0},
      {R"({"threads": 2.5})", 1, 0},
      {R"({"threads": -1})", 1, 0},
      {R"({"threads": "4"})", 1, 0},
      {R"({"threads": 1e12})", INT32_MAX, 0},
      {R"({"loudness": true})", 1, 1},
      {R"({"loudness": 1})", 1, 0},
      {R"({"loudness": true, "threads": 3})", 3, 1},
  };
  for (const row &r : rows) {
    // Left uninitialised on purpose of the check: parse_options has to fill every field read
    // below, also those the text does not name.
    hush::options o;
    ASSERT_EQ(hush::parse_options(r.json, &o), 0) << r.json;
    EXPECT_EQ(o.threads, r.threads) << r.json;
    EXPECT_EQ(o.loudness, r.loudness) << r.json;
    EXPECT_EQ(o.given, 0) << r.json;
  }
}

TEST(Options, ParseTable) {
  // Expected when the text does not parse as strict JSON, which includes a trailing comma, a
  // comment, NaN or anything after the closing brace. The other message is for text that parses
  // but whose root is not an object.
  const char *not_json = "invalid options JSON";
  const char *not_object = "options must be a JSON object";
  // The expected record counts for failures too: a text that breaks off after a good
  // "threshold_db" must still leave all defaults, never a half-read mix.
  struct row {
    const char *json;
    const char *error; // nullptr: success
    hush_opts expected;
  };
  const row rows[] = {
      {nullptr, nullptr, want().o},
      {"", nullptr, want().o},
      {"{}", nullptr, want().o},
      {"{ }", nullptr, want().o},
      {"{}\n", nullptr, want().o},
      {" \t{}\r\n ", nullptr, want().o},
      {"[]", not_object, want().o},
      {"5", not_object, want().o},
      {"null", not_object, want().o},
      {"true", not_object, want().o},
      {"\"{}\"", not_object, want().o},
      {R"([{"threshold_db": -30}])", not_object, want().o},
      {"{", not_json, want().o},
      {"{} x", not_json, want().o},
      {"{}}", not_json, want().o},
      {R"({"threshold_db": -30,})", not_json, want().o},
      {R"({"threshold_db": -30} x)", not_json, want().o},
      {R"({"threshold_db": -30, "padding_s": 1)", not_json, want().o},
      {R"({threshold_db: -30})", not_json, want().o},
      {R"({"threshold_db": NaN})", not_json, want().o},
      {"   ", not_json, want().o},
      {"/* c */ {}", not_json, want().o},
      {R"({"threshold_db": -30})", nullptr, want().thr(-30.0f).o},
      {R"({"threshold_db": "-30"})", nullptr, want().o},
      {R"({"threshold_db": -30, "threshold_db": -20})", nullptr, want().thr(-30.0f).o},
      {R"({"threshold_db": null, "threshold_db": -20})", nullptr, want().o},
      {R"({"threshold_db": [-20], "threshold_db": -20})", nullptr, want().o},
      {R"({"Threshold_db": -30, "THRESHOLD_DB": -31})", nullptr, want().o},
      {R"({"nested": {"threshold_db": -30}})", nullptr, want().o},
      {R"({"threshold_dbx": -30, "threshold": -31, "threshold_db ": -32})", nullptr, want().o},
      {R"({"threshold\u005fdb": -30})", nullptr, want().thr(-30.0f).o},
      {R"({"min_silence_s": 1})", nullptr, want().sil(1.0f).o},
      {R"({"min_silence_s": 0.1})", nullptr, want().sil(0.1f).o},
      {R"({"padding_s": 16777217})", nullptr, want().pad(16777216.0f).o},
      {R"({"padding_s": 1e39})", nullptr, want().pad(HUGE_VALF).o},
      {R"({"padding_s": -0.0})", nullptr, want().pad(-0.0f).o},
      {R"({"max_chapter_s": 18446744073709551615})", nullptr,
       want().max(static_cast<float>(18446744073709551615.0)).o},
      {R"({"sample_rate": 44100.9})", nullptr, want().rate(44100).o},
      {R"({"sample_rate": -8000})", nullptr, want().rate(-8000).o},
      {R"({"sample_rate": -8000.9})", nullptr, want().rate(-8000).o},
      {R"({"sample_rate": 1e10})", nullptr, want().rate(INT32_MIN).o},
      {R"({"sample_rate": -1e10})", nullptr, want().rate(INT32_MIN).o},
      {R"({"sample_rate": 2147483647.9})", nullptr, want().rate(2147483647).o},
      {R"({"sample_rate": 2147483648})", nullptr, want().rate(INT32_MIN).o},
      {R"({"sample_rate": -2147483648.9})", nullptr, want().rate(INT32_MIN).o},
      {R"({"sample_rate": 18446744073709551615})", nullptr, want().rate(INT32_MIN).o},
      {R"({"sample_rate": true})", nullptr, want().o},
      {R"({"max_chapter_s": 600, "unknown": [1,2,3]})", nullptr, want().max(600.0f).o},
      {R"({"sample_rate": 8000, "max_chapter_s": 60, "padding_s": 0.1, "min_chapter_s": 2,)"
       R"( "min_silence_s": 0.3, "threshold_db": -35.5, "extra": {"sample_rate": 1}})",
       nullptr, want().thr(-35.5f).sil(0.3f).chap(2.0f).pad(0.1f).max(60.0f).rate(8000).o},
  };
  for (const row &r : rows) {
    // The first row has a null text, which cannot be printed as a string, so it gets a label.
    SCOPED_TRACE(r.json ? r.json : "(null)");
    hush_opts o;
    // Every row starts from filler, so the defaults expected after an error must have been written
    // by this very call.
    std::memset(&o, 0xa5, sizeof o);
    // Success leaves an earlier message alone: only the entry points clear it.
    hush_set_error("earlier");
    const int32_t rc = hush_parse_opts(r.json, &o);
    EXPECT_EQ(rc, r.error ? -1 : 0);
    EXPECT_STREQ(hushcut_last_error(), r.error ? r.error : "earlier");
    // Runs whatever rc was, since the record is defined after a failure as well.
    expect_opts(o, r.expected);
  }
  // The text belongs to the thread and outlasts the test, so it is emptied for the tests that
  // follow.
  hush_clear_error();
}

} // namespace
