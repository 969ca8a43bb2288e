// File-system faults: every one ends in -1 or NULL with its message, never in a success, and an
// export that fails leaves no chapters.json behind.
#include "base/base.h"
#include "child_process.h"
#include "take_text.h"
#include "wav_signal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// "NULL <message>" for a failed analysis, the report text for a successful one.
std::string analyze(const std::string &path, const char *opts = nullptr) {
  return take_text(hushcut_analyze(path.c_str(), opts));
}

// "<count> <message>" of an export.
std::string export_to(const std::string &wav, const std::string &out, const char *opts = nullptr) {
  const int32_t n = hushcut_write_chapters(wav.c_str(), opts, out.c_str());
  return std::to_string(n) + " " + hushcut_last_error();
}

class IoFaults : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = tmp_.path();
    // The unprivileged child must be able to reach the files that it is meant to read.
    chmod(dir_.c_str(), 0755);
    const std::vector<float> speech =
        wavs::tones(16000, {{1.0, 0.0f}, {6.0, 0.5f}, {1.5, 0.0f}, {6.0, 0.4f}, {1.0, 0.0f}});
    good_bytes_ = wavs::wav({1, 1, 16000, 16}, speech);
    good_ = put("speech.wav", good_bytes_, 0644);
    silent_ =
        put("silent.wav", wavs::wav({1, 1, 16000, 16}, std::vector<float>(16000, 0.0f)), 0644);
  }
  std::string put(const std::string &name, const wavb::bytes &bytes, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(scratch::write_file(path, bytes));
    chmod(path.c_str(), mode);
    return path;
  }
  std::string sub(const std::string &name, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    EXPECT_EQ(mkdir(path.c_str(), mode), 0);
    chmod(path.c_str(), mode);
    return path;
  }

  scratch::temp_dir tmp_;
  std::string dir_, good_, silent_;
  wavb::bytes good_bytes_;
};

TEST_F(IoFaults, FileWithoutReadPermission) {
  const std::string locked = put("locked.wav", good_bytes_, 0000);
  const std::string out = sub("out", 0777);
  const std::string got = in_child(
      [&] {
        // The readable copy in the same directory proves that only the permission is missing.
        const std::string ok = analyze(good_);
        return analyze(locked) + "|" + export_to(locked, out) + "|" + ok.substr(0, 16);
      },
      true);
  EXPECT_EQ(got, "NULL cannot open wav file|-1 cannot open wav file|{\"sample_rate\":1");
}

TEST_F(IoFaults, DirectoryAsWavPath) {
  const std::string d = sub("a.wav", 0755);
  EXPECT_EQ(analyze(d), "NULL cannot open wav file");
  EXPECT_EQ(export_to(d, dir_ + "/out"), "-1 cannot open wav file");
  EXPECT_EQ(export_to(dir_ + "/", dir_ + "/out"), "-1 cannot open wav file");
}

// A file cut short anywhere: in the header, in the fmt chunk, in the data chunk.
TEST_F(IoFaults, TruncatedFiles) {
  // A JUNK chunk before fmt, so that a cut inside the fmt body still leaves 44 bytes or more.
  const wavb::bytes data = wavs::data_body({1, 1, 16000, 16}, std::vector<float>(800, 0.25f));
  const wavb::bytes bytes = wavb::join({wavb::riff(), wavb::chunk("JUNK", wavb::filler(30)),
                                        wavb::fmt_chunk(1, 1, 16000, 16), wavb::data_chunk(data)});
  const size_t fmt_body_at = 12 + 38 + 8, data_body_at = fmt_body_at + 16 + 8;
  ASSERT_EQ(bytes.size(), data_body_at + data.size());
  struct cut {
    size_t len;
    const char *message;
  };
  const cut cuts[] = {
      {0, "file too small for WAV"},
      {11, "file too small for WAV"},
      {43, "file too small for WAV"},
      {fmt_body_at + 4, "fmt read fail"},
      {fmt_body_at + 15, "fmt read fail"},
      {data_body_at + 1, "data read fail"},
      {data_body_at + data.size() / 2, "data read fail"},
      {bytes.size() - 1, "data read fail"},
  };
  const std::string out = dir_ + "/out";
  for (const cut &c : cuts) {
    SCOPED_TRACE(c.len);
    const std::string path = put("cut.wav", wavb::first_n(bytes, c.len), 0644);
    EXPECT_EQ(analyze(path), std::string("NULL ") + c.message);
    EXPECT_EQ(export_to(path, out), std::string("-1 ") + c.message);
    EXPECT_FALSE(scratch::exists(out + "/chapters.json"));
    EXPECT_FALSE(scratch::exists(out + "/ch_001.wav"));
  }
  // The whole file is fine, so the cuts above failed for being cut.
  EXPECT_EQ(analyze(put("whole.wav", bytes, 0644)).substr(0, 2), "{\"");
}

TEST_F(IoFaults, ReadOnlyOutputDirectory) {
  const std::string ro = sub("ro", 0555);
  const std::string got = in_child(
      [&] {
        return export_to(good_, ro) + "|" + export_to(silent_, ro) + "|" +
               export_to(good_, ro + "/new") + "|" + export_to(good_, dir_ + "/missing/new");
      },
      true);
  EXPECT_EQ(got, "-1 cannot create output wav|-1 cannot write chapters.json|"
                 "-1 cannot create out_dir|-1 cannot create out_dir");
  EXPECT_FALSE(scratch::exists(ro + "/ch_001.wav"));
  EXPECT_FALSE(scratch::exists(ro + "/chapters.json"));
}

// A link to the full device at a chapter file's or the report's name is replaced, not written
// through.
TEST_F(IoFaults, LinksToAFullDeviceAreReplaced) {
  if (!scratch::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string out = sub("out", 0755);
  ASSERT_EQ(symlink("/dev/full", (out + "/ch_002.wav").c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", (out + "/chapters.json").c_str()), 0);
  EXPECT_EQ(export_to(good_, out), "2 ");
  struct stat st;
  ASSERT_EQ(lstat((out + "/ch_002.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_GT(scratch::read_file(out + "/ch_002.wav").size(), 44u);
  ASSERT_EQ(lstat((out + "/chapters.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The disk fills in the middle of a file: a file-size limit makes the writes past it fail.
TEST_F(IoFaults, DiskFillsDuringAWrite) {
  const std::string out = sub("out", 0755);
  auto limit = [](rlim_t bytes) {
    return [bytes] {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {bytes, bytes};
      setrlimit(RLIMIT_FSIZE, &rl);
    };
  };
  // The first chapter holds about 6.5 s of 16-bit samples, far more than 100000 bytes.
  EXPECT_EQ(in_child([&] { return export_to(good_, out); }, false, limit(100000)),
            "-1 cannot write output wav");
  EXPECT_EQ(scratch::read_file(out + "/ch_001.wav").size(), 100000u);
  EXPECT_FALSE(scratch::exists(out + "/chapters.json"));
  // The report of a silent file is about 80 bytes.
  EXPECT_EQ(in_child([&] { return export_to(silent_, out); }, false, limit(40)),
            "-1 cannot write chapters.json");
  // Without the limit the same exports succeed.
  EXPECT_EQ(export_to(good_, out), "2 ");
  EXPECT_EQ(export_to(silent_, out), "0 ");
}

// The output directory disappears after the export has checked it: out_dir is a symbolic link
// whose directory has been removed, so stat fails and mkdir reports that the name exists.
TEST_F(IoFaults, OutputDirectoryRemoved) {
  const std::string target = sub("target", 0755);
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(export_to(good_, link), "2 ");
  std::filesystem::remove_all(target);
  EXPECT_EQ(export_to(good_, link), "-1 cannot create output wav");
  EXPECT_EQ(export_to(silent_, link), "-1 cannot write chapters.json");
  EXPECT_FALSE(scratch::exists(target));

  // A dangling link at the second chapter's name, into a directory that is gone, is replaced.
  const std::string out = sub("out", 0755);
  const std::string gone = sub("gone", 0755);
  ASSERT_EQ(symlink((gone + "/x.wav").c_str(), (out + "/ch_002.wav").c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  EXPECT_EQ(export_to(good_, out), "2 ");
  EXPECT_GT(scratch::read_file(out + "/ch_002.wav").size(), 44u);
  EXPECT_FALSE(scratch::exists(gone));
}

} // namespace
