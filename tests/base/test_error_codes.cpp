// Error codes: every message has one, the header lists each with its code, and the public calls
// leave the code beside the exact text.
#include "base/base.h"
#include "base/error_codes.h"
#include "progress_recorder.h"
#include "scratch_files.h"
#include "wav_builder.h"
#include "wav_signal.h"

#include HUSHCUT_MESSAGES_HEADER

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The name is the constant's identifier, kept for failure output, while the text is what the
// checks compare. The macro below fills both from one word, #name for the first and
// hush::msg::name for the second, so a listed name that is not a constant there stops the build.
struct named_message {
  const char *name;
  const char *text;
};

// Every constant of messages.h, listed from the header itself when the build is configured.
const named_message all_messages[] = {
#define HUSH_MESSAGE(name) {#name, hush::msg::name},
#include "message_names.inc"
#undef HUSH_MESSAGE
};

// The catalogue as a map from text to code. emplace refuses a text that is already present, so a
// repeated entry fails the check here and the first code stays in the map.
std::map<std::string, int32_t> catalogue_map() {
  size_t n = 0;
  const hush::message_code *c = hush::error_catalogue(&n);
  std::map<std::string, int32_t> m;
  for (size_t i = 0; i < n; ++i)
    EXPECT_TRUE(m.emplace(c[i].text, c[i].code).second) << "listed twice: " << c[i].text;
  return m;
}

// Shows that the messages and the catalogue hold the same texts: each message must be found in the
// catalogue, and the equal sizes at the end then leave no room for an extra entry.
TEST(ErrorCodes, EveryMessageHasACodeOfItsOwnKind) {
  // A floor, not the exact count: without it an empty or cut-off generated list would let the
  // loops below pass with nothing checked.
  ASSERT_GT(std::size(all_messages), 50u);
  const std::map<std::string, int32_t> catalogue = catalogue_map();
  std::set<std::string> texts;
  for (const named_message &m : all_messages) {
    EXPECT_TRUE(texts.insert(m.text).second) << m.name << " repeats another message's text";
    // Unknown text gets HUSHCUT_E_FAILED, so a message with that code has no entry of its own. The
    // range check depends on the numeric order of the codes: the specific ones lie above
    // HUSHCUT_E_FAILED, up to and including HUSHCUT_E_NOT_BUILT.
    const int32_t code = hush::error_code_of(m.text);
    EXPECT_GT(code, HUSHCUT_E_FAILED) << m.name;
    EXPECT_LE(code, HUSHCUT_E_NOT_BUILT) << m.name;
    EXPECT_EQ(catalogue.count(m.text), 1u) << m.name;
  }
  // Nothing in the catalogue but the messages themselves.
  EXPECT_EQ(catalogue.size(), texts.size());
  // No message is another's fixed text followed by a reason, which would take its code.
  for (const std::string &a : texts)
    for (const std::string &b : texts)
      EXPECT_NE(b.rfind(a + ": ", 0), 0u) << '"' << b << "\" reads as \"" << a << "\" + reason";
}

TEST(ErrorCodes, ARunTimeReasonKeepsTheFixedTextsCode) {
  EXPECT_EQ(hush::error_code_of("cannot open media file: No such file or directory"),
            HUSHCUT_E_OPEN);
  EXPECT_EQ(hush::error_code_of("cannot write output media file: Disk quota exceeded"),
            HUSHCUT_E_IO);
  // Only ": " after the whole fixed text counts.
  EXPECT_EQ(hush::error_code_of("cannot open media files"), HUSHCUT_E_FAILED);
  // The colon without its space is not the separator, so the text as a whole is unknown.
  EXPECT_EQ(hush::error_code_of("cannot open media file:x"), HUSHCUT_E_FAILED);
  // A text that stops short of the fixed one does not match either.
  EXPECT_EQ(hush::error_code_of("cannot open media"), HUSHCUT_E_FAILED);
  EXPECT_EQ(hush::error_code_of("something else went wrong"), HUSHCUT_E_FAILED);
  EXPECT_EQ(hush::error_code_of(""), HUSHCUT_OK);
  EXPECT_EQ(hush::error_code_of(nullptr), HUSHCUT_OK);
}

// The "Error codes" table of include/hushcut.h: each code's heading "HUSHCUT_E_X (n):" and the
// quoted messages under it, up to the end of that comment. A message may run over two lines (the
// break stands for one space) and holds its quotes escaped as in C.
std::map<std::string, int32_t> header_table() {
  // A function that returns a value cannot use the ASSERT macros. An unreadable header is
  // therefore only recorded here, and the loop below then reads no lines and returns an empty
  // table.
  std::ifstream in(HUSHCUT_PUBLIC_HEADER);
  EXPECT_TRUE(in) << HUSHCUT_PUBLIC_HEADER;
  // Exactly three spaces must follow the star, and the only group captures the number in
  // parentheses.
  const std::regex heading(R"(^ \*   HUSHCUT_[A-Z_]+ \((\d+)\):)");
  const std::regex margin(R"(^ \*\s*)");
  // The delimiter "re" is needed because the pattern itself contains )" and would end a plain raw
  // string. A backslash takes the next character with it, so an escaped quote does not end the
  // message.
  const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
  std::map<std::string, int32_t> table;
  std::string line, block;
  bool in_table = false;
  int32_t code = -1;
  // Enters every quoted message gathered since the last heading under the current code. The lines
  // are joined first because a message broken over two lines would not match line by line.
  const auto take_block = [&] {
    for (auto it = std::sregex_iterator(block.begin(), block.end(), quoted);
         it != std::sregex_iterator(); ++it) {
      EXPECT_NE(code, -1) << "a message before the first code: " << block;
      // Drops the backslash and keeps the character after it, so \" in the header becomes the
      // plain quote that the catalogue's text holds.
      const std::string text = std::regex_replace((*it)[1].str(), std::regex(R"(\\(.))"), "$1");
      EXPECT_TRUE(table.emplace(text, code).second) << "listed twice: " << text;
    }
    // Without this the same messages would be entered again under the next code and reported as
    // listed twice.
    block.clear();
  };
  while (std::getline(in, line)) {
    if (!in_table) {
      in_table = line.rfind(" * Error codes:", 0) == 0;
      continue;
    }
    if (line.rfind(" */", 0) == 0) break;
    std::smatch m;
    if (std::regex_search(line, m, heading)) {
      // Must run before code changes, since the block still belongs to the heading above. The rest
      // of a heading line is skipped, so messages count only from the following line on.
      take_block();
      code = std::stoi(m[1]);
      continue;
    }
    if (!block.empty()) block += ' ';
    block += std::regex_replace(line, margin, "");
  }
  // No heading follows the last code, so its messages are still waiting in the block.
  take_block();
  EXPECT_TRUE(in_table) << "no \"Error codes:\" section in the header";
  return table;
}

// Compares both ways, so a message missing from the header and a header entry unknown to the
// catalogue both fail. The checks do not stop the test, and one run reports all differences.
TEST(ErrorCodes, TheHeaderListsEachMessageWithItsCode) {
  const std::map<std::string, int32_t> header = header_table();
  const std::map<std::string, int32_t> catalogue = catalogue_map();
  for (const auto &[text, code] : catalogue) {
    const auto it = header.find(text);
    if (it == header.end())
      ADD_FAILURE() << "the header does not list \"" << text << '"';
    else
      EXPECT_EQ(it->second, code) << text;
  }
  for (const auto &entry : header)
    EXPECT_EQ(catalogue.count(entry.first), 1u) << "the header lists \"" << entry.first << '"';
}

TEST(ErrorCodes, TheCodeFollowsTheTextOnEachThread) {
  hush_set_error(hush::msg::cancelled);
  EXPECT_EQ(hushcut_last_error_code(), HUSHCUT_E_CANCELLED);
  // Reading either leaves both alone.
  EXPECT_STREQ(hushcut_last_error(), "cancelled");
  EXPECT_EQ(hushcut_last_error_code(), HUSHCUT_E_CANCELLED);
  hush_clear_error();
  EXPECT_EQ(hushcut_last_error_code(), HUSHCUT_OK);
  hush_set_error("no such message");
  EXPECT_EQ(hushcut_last_error_code(), HUSHCUT_E_FAILED);
  hush_set_error(nullptr);
  EXPECT_EQ(hushcut_last_error_code(), HUSHCUT_OK);
  hush_set_error(hush::msg::out_of_memory);
  hush_set_error("");
  EXPECT_EQ(hushcut_last_error_code(), HUSHCUT_OK);

  // This thread holds an error while the second one starts. The second must see none, and the
  // different error it sets must not replace the one here. The join comes before other is read, so
  // the two threads do not race on it.
  hush_set_error(hush::msg::null_stream);
  int32_t other = -1;
  std::thread([&other] {
    other = hushcut_last_error_code();
    hush_set_error(hush::msg::no_media_support);
  }).join();
  EXPECT_EQ(other, HUSHCUT_OK);
  EXPECT_EQ(hushcut_last_error_code(), HUSHCUT_E_ARGUMENT);
  hush_clear_error();
}

// ---------------------------------------------------------------------------------------------
// Failing public calls

struct failing_call {
  const char *what;
  std::function<bool()> fails; // makes the call; true when it reports failure
  const char *message;
  int32_t code;
};

// Gives each test a fresh folder with one good recording and three files that are refused at
// different stages of reading.
class PublicCalls : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(
        scratch::write_file(good_, wavb::pcm16_wav(std::vector<float>(16000, 0.1f), 16000)));
    // The text is 44 bytes long, just enough to pass the reader's minimum size. One character less
    // would give the file-too-small message instead of the RIFF/WAVE one.
    ASSERT_TRUE(scratch::write_text(text_, "not a recording at all, only words in a file"));
    // The reader checks channels, rate and format tag before the bit depth, so only the 12 may be
    // wrong here.
    ASSERT_TRUE(scratch::write_file(depth_, wavs::wav({1, 1, 16000, 12}, {})));
    using namespace wavb;
    // 0x80000001 is 2147483649, one more than the reader's limit of 2^31. The limit is tested
    // before the claim is compared with the bytes left in the file, so a few bytes of data are
    // enough. A claim of exactly 2^31 would fail as a data read instead.
    ASSERT_TRUE(
        scratch::write_file(huge_, join({riff(), fmt_chunk(1, 1, 16000, 16),
                                         chunk_claiming("data", 0x80000001u, i16({1, 2}))})));
  }

  // Takes ownership of the report, so a call that succeeds against expectation does not leak it.
  static bool null(char *report) {
    hushcut_free_string(report);
    return report == nullptr;
  }

  // Must stay above the paths: members are initialised in the order of declaration, and each path
  // is built from the folder.
  scratch::temp_dir dir_;
  const std::string good_ = dir_.file("good.wav");
  const std::string text_ = dir_.file("notes.txt");
  const std::string depth_ = dir_.file("depth.wav");
  const std::string huge_ = dir_.file("huge.wav");
};

TEST_F(PublicCalls, LeaveTheCodeBesideTheExactText) {
  const std::string missing = dir_.file("missing.wav");
  const std::string g = good_;
  const std::string out_file = text_;
  // The parent folder "no" is never created, so making the last folder alone cannot succeed.
  const std::string no_parent = dir_.file("no/such");
#ifdef HUSHCUT_HAVE_MEDIA
  // The rows whose result depends on the build are prepared here and join the table at its end.
  // The text is compared whole, so a run-time reason added after it would fail the row.
  const failing_call media_missing{
      "media: missing file",
      [&] { return null(hushcut_analyze_media(missing.c_str(), nullptr, nullptr, nullptr)); },
      "cannot open media file", HUSHCUT_E_OPEN};
  const failing_call media_text{
      "media: not a recording",
      [&] { return null(hushcut_analyze_media(text_.c_str(), nullptr, nullptr, nullptr)); },
      "cannot open media file", HUSHCUT_E_OPEN};
  const failing_call split_format{"split: unknown format",
                                  [&] {
                                    return hushcut_split_media(g.c_str(), nullptr,
                                                               dir_.path().c_str(), "mp3", nullptr,
                                                               nullptr) < 0;
                                  },
                                  "unknown output format", HUSHCUT_E_ARGUMENT};
#else
  const failing_call media_missing{
      "media: missing file",
      [&] { return null(hushcut_analyze_media(missing.c_str(), nullptr, nullptr, nullptr)); },
      "built without media support", HUSHCUT_E_NOT_BUILT};
  // Without media support both rows expect the same answer, so the table simply makes this call
  // twice.
  const failing_call media_text = media_missing;
  const failing_call split_format{"split: built without media",
                                  [&] {
                                    return hushcut_split_media(g.c_str(), nullptr,
                                                               dir_.path().c_str(), "mp3", nullptr,
                                                               nullptr) < 0;
                                  },
                                  "built without media support", HUSHCUT_E_NOT_BUILT};
#endif
#ifdef HUSHCUT_HAVE_LOUDNESS
  // Used by the row that asks for loudness at 500 Hz, where the build decides which of the two
  // refusals is right.
  const char *const low_rate_loudness = "loudness cannot be measured at this sample rate or "
                                        "channel count";
  const int32_t low_rate_code = HUSHCUT_E_UNSUPPORTED;
#else
  const char *const low_rate_loudness = "built without loudness support";
  const int32_t low_rate_code = HUSHCUT_E_NOT_BUILT;
#endif
  const float pcm[1600] = {};
  progress_recorder cancel;
  // Has to be set before the loop runs the cancelled row, whose callback receives this recorder as
  // its user data.
  cancel.cancel_at = 0;

  // Building the table makes no call; the lambdas run in the loop below. Those that capture by
  // reference rely on the locals above outliving it.
  const std::vector<failing_call> calls = {
      {"NULL path", [] { return null(hushcut_analyze(nullptr, nullptr)); }, "NULL wav path",
       HUSHCUT_E_ARGUMENT},
      {"options not JSON", [&] { return null(hushcut_analyze(g.c_str(), "{")); },
       "invalid options JSON", HUSHCUT_E_OPTIONS},
      {"options an array", [&] { return null(hushcut_analyze(g.c_str(), "[1]")); },
       "options must be a JSON object", HUSHCUT_E_OPTIONS},
      {"missing file", [&] { return null(hushcut_analyze(missing.c_str(), nullptr)); },
       "cannot open wav file", HUSHCUT_E_OPEN},
      {"a directory", [&] { return null(hushcut_analyze(dir_.path().c_str(), nullptr)); },
       "cannot open wav file", HUSHCUT_E_OPEN},
      {"not a WAV file", [&] { return null(hushcut_analyze(text_.c_str(), nullptr)); },
       "not a RIFF/WAVE file", HUSHCUT_E_FORMAT},
      {"12-bit WAV", [&] { return null(hushcut_analyze(depth_.c_str(), nullptr)); },
       "unsupported bit depth", HUSHCUT_E_UNSUPPORTED},
      {"data over 2 GiB", [&] { return null(hushcut_analyze(huge_.c_str(), nullptr)); },
       "data chunk too large", HUSHCUT_E_LIMIT},
      {"cancelled",
       [&] {
         return null(hushcut_analyze_progress(g.c_str(), nullptr, progress_recorder::cb, &cancel));
       },
       "cancelled", HUSHCUT_E_CANCELLED},
      {"negative n_samples", [&] { return null(hushcut_analyze_pcm(pcm, -1, nullptr)); },
       "negative n_samples", HUSHCUT_E_ARGUMENT},
      {"loudness at 500 Hz",
       [&] {
         return null(hushcut_analyze_pcm(pcm, 1600, "{\"sample_rate\":500,\"loudness\":true}"));
       },
       low_rate_loudness, low_rate_code},
      {"out_dir a file",
       [&] { return hushcut_write_chapters(g.c_str(), nullptr, out_file.c_str()) < 0; },
       "out_dir exists but is not a directory", HUSHCUT_E_IO},
      {"out_dir without parent",
       [&] { return hushcut_write_chapters(g.c_str(), nullptr, no_parent.c_str()) < 0; },
       "cannot create out_dir", HUSHCUT_E_IO},
      {"stream rate 0", [] { return hushcut_stream_new(0, 1, nullptr) == nullptr; },
       "sample_rate must be at least 1", HUSHCUT_E_ARGUMENT},
      {"stream finished twice",
       [] {
         hushcut_stream *s = hushcut_stream_new(16000, 1, nullptr);
         hushcut_free_string(hushcut_stream_finish(s));
         const bool failed = null(hushcut_stream_finish(s));
         // The result is saved before the stream is freed, but the loop reads the error only
         // afterwards, so freeing must leave the text and code alone.
         hushcut_stream_free(s);
         return failed;
       },
       "stream already finished", HUSHCUT_E_STATE},
      {"stream envelope before a frame",
       [] {
         // No samples are pushed, so the stream has no level to report.
         hushcut_stream *s = hushcut_stream_new(16000, 1, nullptr);
         float lo = 0, hi = 0;
         const bool failed = hushcut_stream_envelope(s, 1, &lo, &hi) < 0;
         hushcut_stream_free(s);
         return failed;
       },
       "no level frame yet", HUSHCUT_E_STATE},
      {"reader on standard input", [] { return hushcut_reader_open("-") == nullptr; },
       "standard input cannot be read by a reader", HUSHCUT_E_UNSUPPORTED},
      media_missing,
      media_text,
      split_format,
  };
  for (const failing_call &c : calls) {
    // Several rows expect the same message, such as the missing file and the directory. Replacing
    // the text before each call keeps a row that sets no error from passing on the one before it.
    hush_set_error("stale");
    EXPECT_TRUE(c.fails()) << c.what;
    EXPECT_STREQ(hushcut_last_error(), c.message) << c.what;
    EXPECT_EQ(hushcut_last_error_code(), c.code) << c.what;
  }

  // A call that succeeds clears the code with the text.
  EXPECT_FALSE(null(hushcut_analyze(g.c_str(), nullptr)));
  EXPECT_STREQ(hushcut_last_error(), "");
  // The split row ran last and left a failure code, so this cannot pass unless the successful call
  // reset it.
  EXPECT_EQ(hushcut_last_error_code(), HUSHCUT_OK);
}

} // namespace
