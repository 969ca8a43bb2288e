// Inputs from strangers: files that hold nothing, claim more than they hold or feed the decoder
// the most work for their size. Each call runs in a child process, whose peak memory growth is
// measured around it; an alarm ends a child that would otherwise run for ever.
#include "child_process.h"
#include "ffmpeg_command.h"
#include "media_io/media_decoder.h"
#include "media_io/media_loudness.h"
#include "media_io/media_open.h"
#include "scratch_files.h"

#include <hushcut.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <yyjson.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct quiet_ffmpeg : testing::Environment {
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
const testing::Environment *const kQuiet = testing::AddGlobalTestEnvironment(new quiet_ffmpeg);

constexpr unsigned kAlarmSeconds = 60;

// The most a child's peak memory may grow, in KiB; no bound where a sanitizer holds memory.
long bound_kib(long mib) {
#ifdef HUSHCUT_NO_MEMORY_BOUNDS
  (void)mib;
  return LONG_MAX;
#else
  return mib * 1024;
#endif
}

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// What one analysis in a child gave: its report or message, and how far its peak memory grew.
struct outcome {
  bool ok = false;
  std::string text; // the report, or the message
  int32_t code = 0;
  long grown_kib = -1;
};

outcome analyse_in_child(const std::string &path, const std::string &opts,
                         hushcut_progress_cb cb = nullptr, void *user = nullptr) {
  const std::string raw = in_child(
      [&] {
        alarm(kAlarmSeconds);
        const long before = peak_kib();
        char *report = hushcut_analyze_media(path.c_str(), opts.c_str(), cb, user);
        const long grown = peak_kib() - before;
        std::string text = report != nullptr ? report : hushcut_last_error();
        const int32_t code = hushcut_last_error_code();
        hushcut_free_string(report);
        return std::to_string(report != nullptr) + " " + std::to_string(code) + " " +
               std::to_string(grown) + " " + text;
      },
      false);
  outcome o;
  char text[4096] = {0};
  int ok = 0;
  if (std::sscanf(raw.c_str(), "%d %d %ld %4095[^\n]", &ok, &o.code, &o.grown_kib, text) != 4) {
    o.text = raw;
    return o;
  }
  o.ok = ok != 0;
  o.text = text;
  return o;
}

// A file of `size` bytes with no disk blocks: zeros, read at memory speed.
bool sparse_file(const std::string &path, off_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, size) == 0;
  return close(fd) == 0 && ok;
}

int64_t decode_errors(const std::string &report) {
  yyjson_doc *doc = yyjson_read(report.c_str(), report.size(), 0);
  yyjson_val *v =
      doc != nullptr ? yyjson_obj_get(yyjson_doc_get_root(doc), "decode_errors") : nullptr;
  const int64_t n = v != nullptr ? yyjson_get_sint(v) : 0;
  yyjson_doc_free(doc);
  return n;
}

// Zeros under a recording's name are no recording, however large, and cost no more memory than
// an open does: before, a file of zeros named .mp3 was read into one packet (2 GB for 1 GiB) and
// /dev/zero was read for ever.
TEST(HostileMedia, ZerosUnderARecordingsNameAreRefused) {
  scratch::temp_dir dir;
  for (const char *name : {"zeros.mp3", "zeros.ac3", "zeros.dts", "zeros.eac3"}) {
    const std::string path = dir.file(name);
    ASSERT_TRUE(sparse_file(path, off_t{64} << 20));
    const outcome o = analyse_in_child(path, "");
    EXPECT_FALSE(o.ok) << name;
    EXPECT_EQ(o.text, "not a recording") << name;
    EXPECT_EQ(o.code, HUSHCUT_E_FORMAT) << name;
    EXPECT_LT(o.grown_kib, bound_kib(32)) << name;
  }
  const std::string link = dir.file("device.mp3");
  ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
  const outcome o = analyse_in_child(link, "");
  EXPECT_EQ(o.text, "not a recording");
  EXPECT_LT(o.grown_kib, bound_kib(32));
}

// A real recording followed by a long run of zeros (a recorder's preallocated file, say) is
// analysed up to the run, with the run counted as damage, in bounded memory on one thread and in
// segments alike: before, the run was gathered into one packet as large as itself.
TEST(HostileMedia, ARunWithoutPacketsEndsTheReadInBoundedMemory) {
  scratch::temp_dir dir;
  const std::string path = dir.file("tail.mp3");
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=f=300:d=3 -ac 1 -b:a 64k " + path));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  ASSERT_EQ(truncate(path.c_str(), st.st_size + (off_t{160} << 20)), 0);
  std::string first;
  for (const char *opts : {"", "{\"threads\": 4}"}) {
    const outcome o = analyse_in_child(path, opts);
    ASSERT_TRUE(o.ok) << opts << ": " << o.text;
    EXPECT_GT(decode_errors(o.text), 0) << opts;
    EXPECT_LT(o.grown_kib, bound_kib(160)) << opts;
    if (first.empty()) first = o.text;
    EXPECT_EQ(o.text, first) << opts;
  }
}

// An input that arrives a byte at a time keeps the probe busy for minutes: the host's callback
// is asked again while it lasts, and its cancellation stops the probe at once.
struct cancel_on_second_call {
  std::atomic<int> calls{0};
  std::atomic<int> other_reports{0};
  static int32_t cb(int32_t percent, const char *stage, void *user) {
    auto *self = static_cast<cancel_on_second_call *>(user);
    if (percent != 0 || std::strcmp(stage, "read") != 0) ++self->other_reports;
    return ++self->calls >= 2 ? 1 : 0;
  }
};

TEST(HostileMedia, CancellationStopsASlowProbe) {
  scratch::temp_dir dir;
  const std::string source = dir.file("source.mp3");
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=f=300:d=3 -ac 1 -b:a 64k " + source));
  const scratch::bytes data = scratch::read_file(source);
  const std::string fifo = dir.file("slow.mp3");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string raw = in_child(
      [&] {
        alarm(kAlarmSeconds);
        signal(SIGPIPE, SIG_IGN);
        std::thread writer([&] {
          const int fd = open(fifo.c_str(), O_WRONLY);
          for (size_t k = 0; fd >= 0 && k < data.size(); ++k) {
            if (write(fd, &data[k], 1) != 1) break;
            usleep(5000);
          }
          if (fd >= 0) close(fd);
        });
        cancel_on_second_call c;
        char *report = hushcut_analyze_media(fifo.c_str(), "", cancel_on_second_call::cb, &c);
        const std::string out = std::string(report != nullptr ? "report" : hushcut_last_error()) +
                                " " + std::to_string(c.calls.load()) + " " +
                                std::to_string(c.other_reports.load());
        hushcut_free_string(report);
        writer.join(); // its next write fails once the input is closed
        return out;
      },
      false);
  // Two calls, both the first report: the second one cancelled.
  EXPECT_EQ(raw, "cancelled 2 0");
}

// Sets the 32-bit big-endian words after the first box of type `box` (its version and flags
// first); false when there is none.
bool patch_box(scratch::bytes &b, const char *box, std::initializer_list<uint32_t> words) {
  const auto at = std::search(b.begin(), b.end(), box, box + 4);
  if (at == b.end()) return false;
  size_t k = static_cast<size_t>(at - b.begin()) + 4;
  for (uint32_t w : words) {
    if (k + 4 > b.size()) return false;
    for (int s = 24; s >= 0; s -= 8)
      b[k++] = static_cast<uint8_t>(w >> s);
  }
  return true;
}

// A small M4A whose sample tables claim 89 million samples of a byte each, in one chunk: before,
// FFmpeg's index of them took 2.1 GB for a 2 KB file, on every loudness worker again.
TEST(HostileMedia, SampleTablesThatClaimMoreThanTheFileAreRefused) {
  scratch::temp_dir dir;
  const std::string source = dir.file("short.m4a");
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=f=300:d=0.2 -ac 1 -c:a aac -b:a 32k " + source));
  scratch::bytes b = scratch::read_file(source);
  const uint32_t n = 89'000'000;
  ASSERT_TRUE(patch_box(b, "stsz", {0, 1, n}));
  ASSERT_TRUE(patch_box(b, "stsc", {0, 1, 1, n, 1}));
  ASSERT_TRUE(patch_box(b, "stts", {0, 1, n, 1024}));
  const std::string claim = dir.file("claim.m4a");
  ASSERT_TRUE(scratch::write_file(claim, b));
  for (const char *opts : {"", "{\"loudness\": true, \"threads\": 4}"}) {
    const outcome o = analyse_in_child(claim, opts);
    EXPECT_EQ(o.text, "not a recording") << opts;
    EXPECT_EQ(o.code, HUSHCUT_E_FORMAT) << opts;
    EXPECT_LT(o.grown_kib, bound_kib(32)) << opts;
  }
  // The file as it was made still opens.
  EXPECT_TRUE(analyse_in_child(source, "").ok);
}

// A recording of one-sample packets costs the segments' queues hundreds of bytes a sample in
// packets and frames: with 8 threads it stays within the one-thread decode's memory and a
// worker's 8 MiB each (before, 20 s took 190 MB against 36 MB on one thread).
TEST(HostileMedia, TinyPacketsStayWithinAWorkersShare) {
  scratch::temp_dir dir;
  const std::string path = dir.file("tiny.nut");
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=f=300:d=20 -ac 1 -ar 16000 -af asetnsamples=n=1 "
                     "-c:a pcm_s16le -f nut " +
                     path));
  const outcome one = analyse_in_child(path, "");
  const outcome eight = analyse_in_child(path, "{\"threads\": 8}");
  ASSERT_TRUE(one.ok) << one.text;
  ASSERT_TRUE(eight.ok) << eight.text;
  EXPECT_EQ(eight.text, one.text);
#ifndef HUSHCUT_NO_MEMORY_BOUNDS
  EXPECT_LT(eight.grown_kib, one.grown_kib + bound_kib(8 * 8 + 16));
#endif
}

// Threads the system refuses (the user's process limit reached) leave the work to those it gives,
// the calling one at least, with the report of one thread: the segments' decoders and the
// loudness workers alike.
TEST(HostileMedia, RefusedThreadsLeaveTheReportAsItIs) {
  scratch::temp_dir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.file("long.flac");
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=f=300:d=40 -af volume=0.5 -ac 2 " + path));
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const outcome one = analyse_in_child(path, "{\"loudness\": true}");
  ASSERT_TRUE(one.ok) << one.text;
  const std::string raw = in_child(
      [&] {
        char *report = hushcut_analyze_media(path.c_str(), "{\"loudness\": true, \"threads\": 300}",
                                             nullptr, nullptr);
        std::string text = report != nullptr ? report : hushcut_last_error();
        hushcut_free_string(report);
        return text;
      },
      true,
      [] {
        const rlimit few{2, 2};
        setrlimit(RLIMIT_NPROC, &few);
      });
  EXPECT_EQ(raw, one.text);
}

#if defined(HUSHCUT_HAVE_LOUDNESS)
// How far one loudness measure of the whole of path on 8 workers grew a child's peak memory, in
// KiB, after the analysis's decoding made the marks; -1 where it failed. With `share_above` 0 the
// workers share one input, with the most they each open their own.
long loudness_growth_in_child(const std::string &path, int64_t share_above) {
  const std::string raw = in_child(
      [&]() -> std::string {
        alarm(kAlarmSeconds);
        // One malloc arena for every thread: what the workers hold then shows, not how many
        // arenas their timing happened to open.
        mallopt(M_ARENA_MAX, 1);
        hush::media_loudness loud(path.c_str(), 8, nullptr);
        loud.set_share_above(share_above);
        {
          hush::media_input in;
          hush::media_decoder dec;
          if (hush::media_open(path.c_str(), &in) != 0 || dec.open(in) != 0) return "-1";
          hush::decoded_audio a;
          for (bool started = false; dec.next(&a) == 1; started = true) {
            if (!started && loud.start(a.sample_rate, a.channels) != 0) return "-1";
            loud.add(a, avio_tell(in.format->pb));
          }
        }
        const hush_chapter c{0.0f, 1e9f, -6.0f};
        hush::loudness_set out;
        const long before = peak_kib();
        if (loud.measure(&c, 1, &out) != 0 || loud.shared() != (share_above == 0)) return "-1";
        return std::to_string(peak_kib() - before);
      },
      false);
  return std::atol(raw.c_str());
}

// Workers that share one input of half an hour of AAC hold a few minutes of its packets, which
// costs no more than the container's index that each of their own inputs would hold.
TEST(HostileMedia, WorkersSharingOneInputHoldNoMoreThanTheirOwnInputs) {
  scratch::temp_dir dir;
  const std::string part = dir.file("part.m4a"), list = dir.file("parts.txt");
  const std::string path = dir.file("long.m4a");
  ASSERT_TRUE(ffmpeg("-f lavfi -i anoisesrc=d=122.3:r=8000:a=0.2 -c:a aac -b:a 8k " + part));
  std::string parts;
  for (int k = 0; k < 15; ++k)
    parts += "file '" + part + "'\n";
  ASSERT_TRUE(scratch::write_file(list, scratch::bytes(parts.begin(), parts.end())));
  ASSERT_TRUE(ffmpeg("-f concat -safe 0 -i " + list + " -c copy " + path));
  const long shared = loudness_growth_in_child(path, 0);
  const long own = loudness_growth_in_child(path, INT64_MAX);
  ASSERT_GE(shared, 0);
  ASSERT_GE(own, 0);
  // A log kept whole would hold the half hour's packets (16 MB and more); the threads' own stacks
  // and arenas vary by a few MB with their timing, so the comparison leaves room for them.
#ifndef HUSHCUT_NO_MEMORY_BOUNDS
  EXPECT_LT(shared, bound_kib(14)) << "own inputs: " << own << " KiB";
  EXPECT_LT(shared, own + bound_kib(4)) << "own inputs: " << own << " KiB";
#endif
}
#endif

} // namespace
