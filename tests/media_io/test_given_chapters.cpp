// Chapters given to hushcut_split_media and hushcut_mark_media ("chapters_json", "titles"): cut
// where given (the exact sample for lossless files, within a packet for copied lossy ones), in
// chapters.json with their titles, and refused with the chapter named before anything is written.
#include "base/base.h"

#include "media_probe.h"
#include "scratch_files.h"
#include "wav_signal.h"

#include <gtest/gtest.h>
#include <yyjson.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

// 10 s of 24-bit stereo: tone, pause, tone.
struct given_source {
  scratch::temp_dir dir;
  std::string wav = dir.file("given.wav");
  std::string mp3 = dir.file("given.mp3");
  given_source() {
    const wavs::format f{1, 2, kRate, 24};
    EXPECT_TRUE(scratch::write_file(
        wav, wavs::wav(f, wavs::tones(kRate, {{4.0, 0.5f}, {2.0, 0.0f}, {4.0, 0.5f}}))));
    const std::string cmd = "ffmpeg -v error -y -i '" + wav + "' -c:a libmp3lame -b:a 128k '" +
                            mp3 + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) mp3.clear();
  }
};

const given_source &source() {
  static const given_source s;
  return s;
}

struct doc_freer {
  void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};

struct report_chapter {
  double t0, t1, peak;
  std::string title;
};

std::vector<report_chapter> report_chapters(const std::string &path) {
  const std::string text = scratch::read_text(path);
  std::unique_ptr<yyjson_doc, doc_freer> doc(yyjson_read(text.data(), text.size(), 0));
  std::vector<report_chapter> out;
  yyjson_val *list = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "chapters");
  size_t i, n;
  yyjson_val *c;
  yyjson_arr_foreach(list, i, n, c) {
    const char *title = yyjson_get_str(yyjson_obj_get(c, "title"));
    out.push_back({yyjson_get_num(yyjson_obj_get(c, "t0")), yyjson_get_num(yyjson_obj_get(c, "t1")),
                   yyjson_get_num(yyjson_obj_get(c, "peak_db")), title ? title : ""});
  }
  return out;
}

// Two chapters that meet at 4.25 s in the pause, a gap, and one left open to the end; a title
// from each key.
const char kGiven[] =
    R"({"chapters_json":[{"t0":0.5,"t1":4.25,"title":"One"},{"t0":4.25,"t1":5.75},)"
    R"({"t0":7.125,"title":"Three"}],"titles":["","Two"]})";

TEST(GivenChapters, LosslessFilesHoldExactlyTheGivenSamples) {
  const probe::decoded whole = probe::decode(source().wav);
  ASSERT_TRUE(whole.ok);
  for (const char *format : {"copy", "wav", "flac"}) {
    SCOPED_TRACE(format);
    scratch::temp_dir out;
    ASSERT_EQ(hushcut_split_media(source().wav.c_str(), kGiven, out.path().c_str(), format, nullptr,
                                  nullptr),
              3)
        << hushcut_last_error();
    const std::vector<report_chapter> got = report_chapters(out.file("chapters.json"));
    ASSERT_EQ(got.size(), 3u);
    const double want[3][2] = {{0.5, 4.25}, {4.25, 5.75}, {7.125, 10.0}};
    const char *titles[3] = {"One", "Two", "Three"};
    // Frames: chapters that meet share floor(t * rate); the last reaches the recording's end.
    const size_t frames[3][2] = {{22050, 187425}, {187425, 253575}, {314212, 441000}};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(got[k].t0, want[k][0]);
      EXPECT_EQ(got[k].t1, want[k][1]);
      EXPECT_EQ(got[k].title, titles[k]);
      const std::string ext = std::string(format) == "copy" ? "wav" : format;
      const probe::decoded part =
          probe::decode(out.file("ch_00" + std::to_string(k + 1) + "." + ext));
      ASSERT_TRUE(part.ok);
      ASSERT_EQ(part.frames(), frames[k][1] - frames[k][0]);
      const size_t first = frames[k][0] * 2;
      EXPECT_TRUE(
          std::equal(part.samples.begin(), part.samples.end(), whole.samples.begin() + first))
          << "not the source's samples";
    }
    // The peak is measured on the span's own frames: the tone's chapters are loud, the one in
    // the digital silence of the pause is silent.
    EXPECT_GT(got[0].peak, -15.0);
    EXPECT_EQ(got[1].peak, -120.0);
    EXPECT_EQ(got[2].peak, got[0].peak);
  }
}

TEST(GivenChapters, CopiedPacketsCoverTheGivenTimesWithinAPacket) {
  if (source().mp3.empty()) GTEST_SKIP() << "ffmpeg could not make an MP3";
  scratch::temp_dir out;
  const char given[] = R"({"chapters_json":[{"t0":1.0,"t1":3.0},{"t0":5.0,"t1":9.0}]})";
  ASSERT_EQ(hushcut_split_media(source().mp3.c_str(), given, out.path().c_str(), "copy", nullptr,
                                nullptr),
            2)
      << hushcut_last_error();
  const std::vector<report_chapter> got = report_chapters(out.file("chapters.json"));
  ASSERT_EQ(got.size(), 2u);
  const double packet = 1152.0 / kRate;
  const double spans[2][2] = {{1.0, 3.0}, {5.0, 9.0}};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[k].t0, spans[k][0]);
    EXPECT_EQ(got[k].t1, spans[k][1]);
    const probe::decoded part = probe::decode(out.file("ch_00" + std::to_string(k + 1) + ".mp3"));
    ASSERT_TRUE(part.ok);
    const double seconds = static_cast<double>(part.frames()) / kRate;
    EXPECT_GE(seconds, spans[k][1] - spans[k][0] - 1e-9);
    EXPECT_LE(seconds, spans[k][1] - spans[k][0] + 2 * packet);
  }
}

TEST(GivenChapters, MarksAreTheGivenSpans) {
  scratch::temp_dir out;
  const std::string path = out.file("marked.mka");
  ASSERT_EQ(hushcut_mark_media(source().wav.c_str(), kGiven, path.c_str(), "\nMarked two\n",
                               nullptr, nullptr),
            3)
      << hushcut_last_error();
  const std::string shown =
      probe::run("ffprobe -v error -of compact -show_chapters '" + path + "'");
  EXPECT_NE(shown.find("start_time=0.500000|end=4250000000|end_time=4.250000|tag:title=One"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("tag:title=Marked two"), std::string::npos) << shown;
  EXPECT_NE(shown.find("start_time=7.125000|end=10000000000|end_time=10.000000|tag:title=Three"),
            std::string::npos)
      << shown;
}

struct refusal {
  const char *opts;
  const char *message;
};

// Each refused before anything is written; those that need the recording's length after the
// analysis.
const refusal refusals[] = {
    {R"({"chapters_json":5})", "invalid chapters_json: not an array of chapters"},
    {R"({"chapters_json":[]})", "invalid chapters_json: no chapter"},
    {R"({"chapters_json":[{"t1":2}]})",
     "invalid chapters_json: chapter 1: t0 is not a number of seconds"},
    {R"({"chapters_json":[{"t0":-1,"t1":2}]})",
     "invalid chapters_json: chapter 1: starts before 0"},
    {R"({"chapters_json":[{"t0":0,"t1":1},{"t0":2,"t1":2}]})",
     "invalid chapters_json: chapter 2: ends at or before its start"},
    {R"({"chapters_json":[{"t0":0,"t1":2},{"t0":1.5,"t1":3}]})",
     "invalid chapters_json: chapter 2: starts before chapter 1 ends"},
    {R"({"chapters_json":[{"t0":0,"t1":1},{"t0":3,"t1":4},{"t0":2,"t1":2.5}]})",
     "invalid chapters_json: chapter 3: starts before chapter 2 starts"},
    {R"({"chapters_json":[{"t0":1},{"t0":1,"t1":2}]})",
     "invalid chapters_json: chapter 2: starts where chapter 1 starts"},
    {R"({"chapters_json":[{"t0":0,"t1":2,"title":3}]})",
     "invalid chapters_json: chapter 1: title is not a string"},
    {R"({"chapters_json":[{"t0":0,"t1":5},{"t0":6,"t1":10.5}]})",
     "invalid chapters_json: chapter 2: ends after the end of the recording (10.000 s)"},
    {R"({"chapters_json":[{"t0":10,"t1":11}]})",
     "invalid chapters_json: chapter 1: starts at or after the end of the recording (10.000 s)"},
    {R"({"titles":"One"})", "invalid titles: not an array of strings"},
    {R"({"titles":["One",null]})", "invalid titles: title 2 is not a string"},
};

TEST(GivenChapters, RefusalsNameTheChapterAndWriteNothing) {
  for (const refusal &r : refusals) {
    SCOPED_TRACE(r.opts);
    scratch::temp_dir out;
    const std::string dir = out.file("split");
    EXPECT_EQ(
        hushcut_split_media(source().wav.c_str(), r.opts, dir.c_str(), "wav", nullptr, nullptr),
        -1);
    EXPECT_STREQ(hushcut_last_error(), r.message);
    EXPECT_EQ(hushcut_last_error_code(), HUSHCUT_E_OPTIONS);
    EXPECT_FALSE(scratch::exists(dir));
    const std::string marked = out.file("marked.mka");
    EXPECT_EQ(
        hushcut_mark_media(source().wav.c_str(), r.opts, marked.c_str(), nullptr, nullptr, nullptr),
        -1);
    EXPECT_STREQ(hushcut_last_error(), r.message);
    EXPECT_FALSE(scratch::exists(marked));
  }
}

// A time written to the millisecond may end a hair past the recording: it ends with it.
TEST(GivenChapters, AnEndRoundedPastTheRecordingEndsWithIt) {
  scratch::temp_dir out;
  ASSERT_EQ(hushcut_split_media(source().wav.c_str(),
                                R"({"chapters_json":[{"t0":0,"t1":10.0004}]})", out.path().c_str(),
                                "wav", nullptr, nullptr),
            1)
      << hushcut_last_error();
  EXPECT_EQ(report_chapters(out.file("chapters.json")).at(0).t1, 10.0);
  EXPECT_EQ(probe::decode(out.file("ch_001.wav")).frames(), 441000u);
}

} // namespace
