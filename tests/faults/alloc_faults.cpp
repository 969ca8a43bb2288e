// Allocation-failure injection. This executable defines malloc, calloc, realloc, free and the
// aligned allocators itself, so every allocation of the process goes through them: the library's,
// the C library's own (stdio buffers, FILE records), yyjson's and FFmpeg's (whose av_malloc takes
// posix_memalign), which live in shared libraries that a link-time wrap would not reach. Each case
// first counts the allocations of one public call, then runs the call again with the 1st, 2nd, ...
// of them failing, once with only that one failing and once with it and every later one failing,
// and checks every time that the call either fails with one of its own messages or, where the
// failure was absorbed (stdio falls back to unbuffered I/O), gives exactly the normal result; and
// that no block allocated during the call outlives it.
#include "base/base.h"
#include "ffmpeg_command.h"
#include "take_text.h"
#include "wav_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <execinfo.h>

#if defined(HUSHCUT_HAVE_MEDIA)
extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}
#endif

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {

// Allocations whose failure FFmpeg's own error paths do not survive: refusing one crashes inside
// libavformat, whatever its caller does. Each is a return address in the libavformat of Debian 12
// (5.1.9-0+deb12u1), on the stack of the allocation; it is granted instead of refused.
//  0x74826   ffio_fdopen's av_strdup of the protocol whitelist, from ffio_open_whitelist (under
//            avformat_open_input and avio_open2): ffio_fdopen's failure path closes the URLContext
//            through avio_closep, then ffio_open_whitelist closes it again (ffurl_closep calls a
//            freed protocol's url_close).
//  0xd9e27   avio_close_dyn_buf in the ID3v2 reader's decode_str (under avformat_open_input): a
//            failed flush leaves it a NULL buffer, which read_ttag then reads.
//  0x13df08  avio_open_dyn_buf in the MP3 muxer's mp3_write_xing (under avformat_write_header):
//  0x13e0e8  the header is written without the Xing frame, and av_write_trailer's mp3_update_xing
//            then writes through the frame that is not there.
constexpr char kFfmpegBuild[] = "5.1.9-0+deb12u1";
constexpr uintptr_t kFfmpegFaults[] = {0x74826, 0xd9e27, 0x13df08, 0x13e0e8};

// The calls of libavformat that, in that build, drop some of their allocation failures without a
// word: they go on without the packet, the side data, the metadata entry or the option, and a
// later step gives another result or another message ("no audio stream" for a stream whose
// parameters were not probed), or they free less than they allocated. An allocation refused
// inside one of them is FFmpeg's to report, and a result that differs is counted as absorbed by
// FFmpeg, not as the library's fault. The decoders, encoders and everything the library allocates
// itself stay under the strict rule.
constexpr const char *kFfmpegSilentCalls[] = {"avformat_open_input",
                                              "avformat_find_stream_info",
                                              "av_read_frame",
                                              "avio_open2",
                                              "avformat_write_header",
                                              "avformat_init_output",
                                              "av_interleaved_write_frame",
                                              "av_write_trailer"};

// The injection state. The harness is single-threaded, and nothing here allocates.
struct injector {
  bool armed = false;
  long count = 0;      // allocations seen since arming
  long fail_at = 0;    // the allocation that fails, counting from 1; 0 for none
  bool sticky = false; // every allocation after fail_at fails too
  long failed = 0;     // allocations refused
  long spared = 0;     // allocations granted for a fault of FFmpeg's (kFfmpegFaults)
  bool spare_ffmpeg = false;
  bool first_in_silent_call = false; // the first refusal came inside kFfmpegSilentCalls
  // The refused allocation was libebur128's own: its ebur128_init (1.2.6) then leaks what it had
  // allocated, which is none of the library's doing.
  bool refused_in_ebur128 = false;
  static constexpr size_t kSlots = 1u << 16;
  void *live[kSlots] = {}; // blocks allocated while armed and not yet released
  size_t n_live = 0;
  bool overflow = false;

  static size_t slot(void *p) {
    return (reinterpret_cast<uintptr_t>(p) >> 4) * 2654435761u % kSlots;
  }
  void add(void *p) {
    if (n_live + 1 >= kSlots) {
      overflow = true;
      return;
    }
    size_t i = slot(p);
    while (live[i] != nullptr && live[i] != reinterpret_cast<void *>(1))
      i = (i + 1) % kSlots;
    live[i] = p;
    ++n_live;
  }
  // Removes p when it is tracked. Removed slots keep a tombstone so that probing goes on past them.
  void remove(void *p) {
    if (p == nullptr || n_live == 0) return;
    for (size_t i = slot(p), probes = 0; live[i] != nullptr && probes < kSlots;
         i = (i + 1) % kSlots, ++probes) {
      if (live[i] == p) {
        live[i] = reinterpret_cast<void *>(1);
        --n_live;
        return;
      }
    }
  }
  // One allocation event from caller; false when it is the one to fail.
  bool grant(void *caller) {
    if (!armed) return true;
    ++count;
    if (count == fail_at || (sticky && fail_at > 0 && count > fail_at)) {
      if (spare_ffmpeg && in_ffmpeg_fault()) {
        ++spared;
        return true;
      }
      if (failed == 0 && spare_ffmpeg) first_in_silent_call = in_silent_call();
      ++failed;
      Dl_info info;
      refused_in_ebur128 =
          refused_in_ebur128 || (dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
                                 std::strstr(info.dli_fname, "libebur128") != nullptr);
      return false;
    }
    return true;
  }
  // Whether the stack passes through one of kFfmpegFaults. backtrace() has been called once
  // before arming, so it allocates nothing here.
  static bool in_ffmpeg_fault() {
    void *frames[48];
    const int n = backtrace(frames, 48);
    for (int i = 1; i < n; ++i) {
      Dl_info info;
      if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr ||
          std::strstr(info.dli_fname, "libavformat.so") == nullptr)
        continue;
      const uintptr_t at =
          reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(info.dli_fbase);
      for (uintptr_t f : kFfmpegFaults)
        if (at == f) return true;
    }
    return false;
  }
  // Whether the stack enters the library's code from one of kFfmpegSilentCalls: the innermost
  // frame of this executable above the allocator, and the FFmpeg frame it called.
  static bool in_silent_call() {
    void *frames[48];
    const int n = backtrace(frames, 48);
    Dl_info self;
    if (dladdr(reinterpret_cast<void *>(&in_silent_call), &self) == 0) return false;
    bool in_ffmpeg = false;
    const char *entry = nullptr;
    for (int i = 1; i < n; ++i) {
      Dl_info info;
      if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) continue;
      if (info.dli_fbase == self.dli_fbase) {
        if (in_ffmpeg) break;
        continue;
      }
      if (std::strstr(info.dli_fname, "libav") != nullptr) {
        in_ffmpeg = true;
        entry = info.dli_sname;
      }
    }
    if (!in_ffmpeg || entry == nullptr) return false;
    for (const char *name : kFfmpegSilentCalls)
      if (std::strcmp(entry, name) == 0) return true;
    return false;
  }
  void reset(long fail, bool every_later) {
    for (void *&p : live)
      p = nullptr;
    n_live = 0;
    overflow = false;
    count = 0;
    failed = 0;
    spared = 0;
    first_in_silent_call = false;
    refused_in_ebur128 = false;
    fail_at = fail;
    sticky = every_later;
  }
};

injector g_inj;

} // namespace

extern "C" {

void *malloc(size_t n) {
  if (!g_inj.grant(__builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_malloc(n);
  if (g_inj.armed && p != nullptr) g_inj.add(p);
  return p;
}

void *calloc(size_t n, size_t size) {
  if (!g_inj.grant(__builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_calloc(n, size);
  if (g_inj.armed && p != nullptr) g_inj.add(p);
  return p;
}

void *realloc(void *old, size_t n) {
  if (!g_inj.grant(__builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr; // the old block stays valid
  }
  void *p = __libc_realloc(old, n);
  if (p != nullptr || (old != nullptr && n == 0)) g_inj.remove(old);
  if (g_inj.armed && p != nullptr) g_inj.add(p);
  return p;
}

void free(void *p) {
  g_inj.remove(p);
  __libc_free(p);
}

void *memalign(size_t align, size_t n) {
  if (!g_inj.grant(__builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_memalign(align, n);
  if (g_inj.armed && p != nullptr) g_inj.add(p);
  return p;
}

void *aligned_alloc(size_t align, size_t n) { return memalign(align, n); }

int posix_memalign(void **out, size_t align, size_t n) {
  if (!g_inj.grant(__builtin_return_address(0))) return ENOMEM;
  void *p = __libc_memalign(align, n);
  if (p == nullptr) return ENOMEM;
  if (g_inj.armed) g_inj.add(p);
  *out = p;
  return 0;
}

} // extern "C"

namespace {

// What one public call gave: success and its result (report text, chapter count and the files of
// the output directory, parsed options), or failure and its message.
struct outcome {
  bool ok = false;
  std::string value;
  std::string error;
};

struct fault_case {
  std::string name;
  std::function<outcome()> run;      // arms the injector around the call only
  std::set<std::string> allowed;     // messages the call may fail with
  std::set<std::string> must_appear; // messages that some injected failure must produce
  std::function<void()> before_each; // runs unarmed before every attempt (may be empty)
};

// Injection points (n, every_later) a case leaves out, each for a fault outside the library.
using skipped_points = std::function<bool(long, bool)>;

struct armed_scope {
  armed_scope() { g_inj.armed = true; }
  ~armed_scope() { g_inj.armed = false; }
};

outcome from_report(char *text) {
  outcome o;
  o.ok = text != nullptr;
  o.error = hushcut_last_error();
  if (text != nullptr) o.value = take_text(text);
  return o;
}

using scratch::dir_files;

void clear_dir(const std::string &dir) {
  for (const auto &f : dir_files(dir))
    std::remove((dir + "/" + f.first).c_str());
}

class AllocFaults : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    tmp_ = new scratch::temp_dir;
    dir_ = tmp_->path();
    void *frames[4];
    backtrace(frames, 4); // loads the unwinder, which allocates, before anything is armed
#if defined(HUSHCUT_HAVE_MEDIA)
    av_log_set_level(AV_LOG_QUIET);
    g_inj.spare_ffmpeg = std::strcmp(av_version_info(), kFfmpegBuild) == 0;
#endif
  }
  static void TearDownTestSuite() { delete tmp_; }

  static std::string file(const std::string &name, const wavb::bytes &bytes) {
    const std::string path = dir_ + "/" + name;
    if (!scratch::write_file(path, bytes)) ADD_FAILURE() << "cannot write " << path;
    return path;
  }

  // Runs the whole injection sequence for one case.
  static void run_case(const fault_case &c,
                       const std::function<void(const outcome &)> &check_fail = {},
                       const skipped_points &skip = {}) {
    SCOPED_TRACE(c.name);
    auto attempt = [&](long fail_at, bool every_later) {
      if (c.before_each) c.before_each();
      g_inj.reset(fail_at, every_later);
      outcome o = c.run();
      return o;
    };
    // Warm up lazily initialised parts of the C library, then count.
    for (int i = 0; i < 2; ++i)
      attempt(0, false);
    const outcome ref = attempt(0, false);
    const long total = g_inj.count;
    ASSERT_TRUE(ref.ok) << "the call fails without injection: " << ref.error;
    ASSERT_EQ(ref.error, "");
    ASSERT_EQ(g_inj.n_live, 0u) << "blocks outlive a normal call";
    ASSERT_GT(total, 0);

    std::set<std::string> seen;
    long failures = 0;
    long spared = 0;   // runs in which an allocation was spared for FFmpeg
    long absorbed = 0; // runs that FFmpeg's silent calls turned into another success
    for (const bool every_later : {false, true}) {
      for (long n = 1; n <= total + 1; ++n) {
        if (skip && skip(n, every_later)) continue;
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) +
                     (every_later ? " and every later one fail" : " fails"));
        const outcome o = attempt(n, every_later);
        ASSERT_FALSE(g_inj.overflow);
        const bool ffmpegs = g_inj.first_in_silent_call;
        if (!g_inj.refused_in_ebur128 && !ffmpegs) {
          EXPECT_EQ(g_inj.n_live, 0u) << "leak after a failed allocation";
        }
        if (n <= total) {
          EXPECT_GE(g_inj.count, n) << "the call took a different path";
          if (!every_later) {
            EXPECT_EQ(g_inj.failed + g_inj.spared, 1);
          }
          spared += g_inj.spared > 0 ? 1 : 0;
        } else {
          EXPECT_EQ(g_inj.failed, 0);
        }
        if (o.ok && ffmpegs && o.value != ref.value) {
          ++absorbed;
        } else if (o.ok) {
          EXPECT_EQ(o.error, "");
          EXPECT_TRUE(o.value == ref.value)
              << "a failed allocation changed a successful result: "
              << (o.value.size() + ref.value.size() < 4000
                      ? o.value + "\n  instead of\n" + ref.value
                      : std::to_string(o.value.size()) + " bytes instead of " +
                            std::to_string(ref.value.size()));
        } else if (ffmpegs && o.error.empty()) {
          ++absorbed; // the reader's samples, changed by FFmpeg, differ from a second reading
        } else {
          ++failures;
          seen.insert(o.error);
          EXPECT_TRUE(c.allowed.count(o.error) == 1 || (ffmpegs && !o.error.empty()))
              << "unexpected message \"" << o.error << "\"";
          if (check_fail) check_fail(o);
        }
        if (n == total + 1) {
          EXPECT_TRUE(o.ok) << o.error;
        }
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    EXPECT_GT(failures, 0);
    std::string msgs;
    for (const std::string &m : seen)
      msgs += " \"" + m + "\"";
    std::printf("%s: %ld allocations, %ld runs (%ld spared for FFmpeg, %ld absorbed by it), %ld of "
                "them fail the call with%s\n",
                c.name.c_str(), total, 2 * (total + 1), spared, absorbed, failures, msgs.c_str());
    for (const std::string &m : c.must_appear)
      EXPECT_TRUE(seen.count(m) == 1) << "no injected failure gave \"" << m << "\"";
  }

  static scratch::temp_dir *tmp_;
  static std::string dir_;
};

scratch::temp_dir *AllocFaults::tmp_ = nullptr;
std::string AllocFaults::dir_;

const std::set<std::string> kReportMsgs = {"out of memory", "json alloc failed",
                                           "json write failed"};

std::set<std::string> with(std::set<std::string> s, std::initializer_list<std::string> more) {
  s.insert(more);
  return s;
}

// Two bursts of tone with silence around them: chapters at the default options.
std::vector<float> speech(int32_t rate) {
  return wavs::tones(rate, {{1.0, 0.0f}, {6.0, 0.5f}, {1.5, 0.0f}, {5.5, 0.3f}, {1.0, 0.0f}});
}

TEST_F(AllocFaults, OptionsParser) {
  hush_opts parsed;
  const char *text = R"({"threshold_db": -35, "min_silence_s": 0.5, "nested": {"a": [1, 2, 3]}})";
  fault_case c{"hush_parse_opts",
               [&] {
                 hush_clear_error();
                 int32_t rc;
                 {
                   armed_scope arm;
                   rc = hush_parse_opts(text, &parsed);
                 }
                 outcome o;
                 o.ok = rc == 0;
                 o.error = hushcut_last_error();
                 o.value = std::to_string(parsed.threshold_db) + " " +
                           std::to_string(parsed.min_silence_s);
                 if (!o.ok) {
                   hush_opts d;
                   hush_opts_defaults(&d);
                   EXPECT_EQ(std::memcmp(&d, &parsed, sizeof d), 0) << "not the defaults";
                 }
                 return o;
               },
               {"invalid options JSON"},
               {"invalid options JSON"},
               {}};
  run_case(c);
}

TEST_F(AllocFaults, PcmAnalysis) {
  const std::vector<float> pcm = speech(22050);
  for (const char *opts : {R"({"sample_rate": 22050})", R"({"sample_rate": 16000})",
                           R"({"sample_rate": 22050, "max_chapter_s": 1.5})"}) {
    fault_case c{std::string("hushcut_analyze_pcm ") + opts,
                 [&] {
                   char *r;
                   {
                     armed_scope arm;
                     r = hushcut_analyze_pcm(pcm.data(), static_cast<int32_t>(pcm.size()), opts);
                   }
                   return from_report(r);
                 },
                 with(kReportMsgs, {"invalid options JSON"}),
                 with(kReportMsgs, {"invalid options JSON"}),
                 {}};
    run_case(c);
  }
}

#if defined(HUSHCUT_HAVE_LOUDNESS)
// "loudness": true on one thread, whose allocations come in one order: libebur128's meters, the
// windows' energies and the statistics of every span, for samples in memory and a WAV file.
TEST_F(AllocFaults, Loudness) {
  const std::vector<float> pcm = speech(22050);
  const std::string path = file("loud.wav", wavs::wav({1, 2, 22050, 16}, speech(22050)));
  const char *pcm_opts = R"({"sample_rate": 22050, "loudness": true})";
  const fault_case cases[] = {
      {"hushcut_analyze_pcm loudness",
       [&] {
         char *r;
         {
           armed_scope arm;
           r = hushcut_analyze_pcm(pcm.data(), static_cast<int32_t>(pcm.size()), pcm_opts);
         }
         return from_report(r);
       },
       with(kReportMsgs, {"invalid options JSON"}),
       {"out of memory"},
       {}},
      {"hushcut_analyze loudness",
       [&] {
         char *r;
         {
           armed_scope arm;
           r = hushcut_analyze(path.c_str(), R"({"loudness": true})");
         }
         return from_report(r);
       },
       with(kReportMsgs, {"invalid options JSON", "cannot open wav file"}),
       {"out of memory"},
       {}},
  };
  for (const fault_case &c : cases)
    run_case(c);
}
#endif

// Every width the reader decodes, and a file whose data chunk comes twice and before its fmt chunk.
TEST_F(AllocFaults, FileAnalysis) {
  struct input {
    const char *name;
    wavs::format fmt;
    bool odd_layout;
  };
  const input inputs[] = {
      {"u8.wav", {1, 1, 8000, 8}, false},      {"s16.wav", {1, 2, 44100, 16}, false},
      {"s24.wav", {1, 1, 48000, 24}, false},   {"s32.wav", {1, 1, 16000, 32}, false},
      {"f32.wav", {3, 2, 32000, 32}, false},   {"ext.wav", {0xFFFE, 1, 11025, 32}, false},
      {"layout.wav", {1, 1, 22050, 16}, true},
  };
  for (const input &in : inputs) {
    const std::vector<float> sig = speech(in.fmt.rate);
    wavb::bytes bytes;
    if (in.odd_layout) {
      bytes = wavb::join({wavb::riff(), wavb::data_chunk(wavb::filler(101)),
                          wavb::chunk("LIST", wavb::filler(3)),
                          wavb::data_chunk(wavs::data_body(in.fmt, sig)), wavs::fmt_chunk(in.fmt)});
    } else {
      bytes = wavs::wav(in.fmt, sig);
    }
    const std::string path = file(in.name, bytes);
    const char *opts = R"({"threshold_db": -38})";
    fault_case c{std::string("hushcut_analyze ") + in.name,
                 [&] {
                   char *r;
                   {
                     armed_scope arm;
                     r = hushcut_analyze(path.c_str(), opts);
                   }
                   return from_report(r);
                 },
                 with(kReportMsgs, {"invalid options JSON", "cannot open wav file"}),
                 with(kReportMsgs, {"invalid options JSON", "cannot open wav file"}),
                 {}};
    run_case(c);
  }
}

int32_t record_progress(int32_t percent, const char *stage, void *user) {
  auto *log = static_cast<std::vector<int32_t> *>(user);
  // Fixed capacity: the callback runs while allocations are counted and must not add any.
  if (log->size() < log->capacity()) log->push_back(percent * 8 + stage[0] % 8);
  return 0;
}

TEST_F(AllocFaults, FileAnalysisWithProgress) {
  const std::vector<float> sig = speech(44100);
  const std::string path = file("progress.wav", wavs::wav({1, 1, 44100, 16}, sig));
  std::vector<int32_t> log;
  log.reserve(200);
  fault_case c{"hushcut_analyze_progress",
               [&] {
                 log.clear();
                 char *r;
                 {
                   armed_scope arm;
                   r = hushcut_analyze_progress(path.c_str(), nullptr, record_progress, &log);
                 }
                 outcome o = from_report(r);
                 // A successful call reported every stage up to "done"; the sequence is part of
                 // the result that a failed allocation must not change.
                 for (int32_t v : log)
                   o.value += " " + std::to_string(v);
                 return o;
               },
               with(kReportMsgs, {"cannot open wav file"}),
               with(kReportMsgs, {"cannot open wav file"}),
               {}};
  run_case(c);
}

TEST_F(AllocFaults, ChapterExport) {
  const std::vector<float> sig = speech(24000);
  const std::string path = file("export.wav", wavs::wav({1, 2, 24000, 16}, sig));
  const std::string out = dir_ + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  std::map<std::string, wavb::bytes> reference;
  for (const char *opts : {static_cast<const char *>(nullptr), R"({"max_chapter_s": 2.5})"}) {
    clear_dir(out);
    ASSERT_GT(hushcut_write_chapters(path.c_str(), opts, out.c_str()), 1);
    reference = dir_files(out);
    fault_case c{std::string("hushcut_write_chapters ") + (opts ? opts : "defaults"),
                 [&] {
                   int32_t rc;
                   {
                     armed_scope arm;
                     rc = hushcut_write_chapters(path.c_str(), opts, out.c_str());
                   }
                   outcome o;
                   o.ok = rc >= 0;
                   o.error = hushcut_last_error();
                   if (!o.ok) {
                     EXPECT_EQ(rc, -1);
                   }
                   o.value = std::to_string(rc);
                   for (const auto &f : dir_files(out))
                     o.value += " " + f.first + ":" + std::string(f.second.begin(), f.second.end());
                   return o;
                 },
                 with(kReportMsgs, {"invalid options JSON", "cannot open wav file",
                                    "cannot create output wav", "cannot write chapters.json"}),
                 // Files are made without the C library's buffers now: a failed allocation while
                 // making chapters.json is "out of memory", never "cannot write chapters.json".
                 with(kReportMsgs, {"cannot open wav file", "cannot create output wav"}),
                 [&] { clear_dir(out); }};
    if (opts != nullptr) c.must_appear.insert("invalid options JSON");
    // A failed export leaves only complete chapter files and never a chapters.json.
    run_case(c, [&](const outcome &) {
      for (const auto &f : dir_files(out)) {
        EXPECT_NE(f.first, "chapters.json");
        EXPECT_TRUE(reference.count(f.first) == 1 && reference[f.first] == f.second)
            << f.first << " is not the complete chapter file";
      }
    });
  }
}

// A stream fed in pieces. A feed that fails for want of memory changes nothing, so the same piece
// fed again leads to the normal report; with memory gone from then on, the stream is given up.
TEST_F(AllocFaults, Stream) {
  const wavs::format f{1, 2, 44100, 16};
  const wavb::bytes body = wavs::data_body(f, speech(44100));
  const int64_t frames = static_cast<int64_t>(body.size() / 4);
  fault_case c{"hushcut_stream",
               [&] {
                 outcome o;
                 hushcut_stream *s;
                 {
                   armed_scope arm;
                   s = hushcut_stream_new(44100, 2, nullptr);
                 }
                 if (s == nullptr) {
                   o.error = hushcut_last_error();
                   return o;
                 }
                 for (int64_t pos = 0; pos < frames;) {
                   const int64_t n = std::min<int64_t>(frames - pos, 3001);
                   int32_t rc;
                   {
                     armed_scope arm;
                     rc = hushcut_stream_feed(s, body.data() + 4 * pos, n, HUSHCUT_S16);
                   }
                   if (rc != 0) {
                     EXPECT_STREQ(hushcut_last_error(), "out of memory");
                     if (!g_inj.sticky) continue;
                     o.error = hushcut_last_error();
                     hushcut_stream_free(s);
                     return o;
                   }
                   pos += n;
                 }
                 char *r;
                 {
                   armed_scope arm;
                   r = hushcut_stream_finish(s);
                 }
                 o = from_report(r);
                 hushcut_stream_free(s);
                 return o;
               },
               kReportMsgs,
               {"out of memory", "json alloc failed"},
               {}};
  run_case(c);
}

#if defined(HUSHCUT_HAVE_MEDIA)
// Media inputs, short so that the call runs once per allocation in reasonable time: two bursts of
// tone in 1.8 s at 16 kHz, encoded by ffmpeg's MP3 and FLAC encoders, which these options cut into
// two chapters. One thread, so that the allocations come in one order.
const char kShortOpts[] = R"({"min_silence_s": 0.2, "min_chapter_s": 0.3, "padding_s": 0.05})";

class MediaAllocFaults : public AllocFaults {
protected:
  static void SetUpTestSuite() {
    AllocFaults::SetUpTestSuite();
    const std::string wav = file(
        "short.wav",
        wavs::wav(
            {1, 1, 16000, 16},
            wavs::tones(16000, {{0.2, 0.0f}, {0.6, 0.5f}, {0.5, 0.0f}, {0.4, 0.3f}, {0.1, 0.0f}})));
    inputs_ = {{"mp3", dir_ + "/short.mp3"}, {"flac", dir_ + "/short.flac"}};
    if (!ffmpeg("-i " + wav + " -c:a libmp3lame -b:a 32k " + inputs_[0].second) ||
        !ffmpeg("-i " + wav + " -c:a flac " + inputs_[1].second))
      inputs_.clear();
  }

  // The file's contents by name, or failure with its message, after a call that returned rc.
  static outcome files_after(int32_t rc, const std::string &dir) {
    outcome o;
    o.ok = rc >= 0;
    o.error = hushcut_last_error();
    if (!o.ok) {
      EXPECT_EQ(rc, -1);
    }
    o.value = std::to_string(rc);
    for (const auto &f : dir_files(dir))
      o.value += " " + f.first + ":" + std::string(f.second.begin(), f.second.end());
    return o;
  }

  static std::vector<std::pair<std::string, std::string>> inputs_; // kind, path
};

std::vector<std::pair<std::string, std::string>> MediaAllocFaults::inputs_;

const std::set<std::string> kMediaMsgs =
    with(kReportMsgs, {"invalid options JSON", "analysis report unreadable"});

TEST_F(MediaAllocFaults, Analysis) {
  ASSERT_EQ(inputs_.size(), 2u) << "ffmpeg could not make the inputs";
  for (const auto &in : inputs_) {
    fault_case c{"hushcut_analyze_media " + in.first,
                 [&] {
                   char *r;
                   {
                     armed_scope arm;
                     r = hushcut_analyze_media(in.second.c_str(), kShortOpts, nullptr, nullptr);
                   }
                   return from_report(r);
                 },
                 kMediaMsgs,
                 {"out of memory"},
                 {}};
    run_case(c);
  }
}

// A failed split leaves nothing in the folder: no chapter file, no chapters.json, no temporary.
TEST_F(MediaAllocFaults, Split) {
  ASSERT_EQ(inputs_.size(), 2u) << "ffmpeg could not make the inputs";
  const std::string out = dir_ + "/split";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  for (const auto &in : inputs_) {
    for (const char *format : {"copy", "flac"}) {
      fault_case c{"hushcut_split_media " + in.first + " " + format,
                   [&] {
                     int32_t rc;
                     {
                       armed_scope arm;
                       rc = hushcut_split_media(in.second.c_str(), kShortOpts, out.c_str(), format,
                                                nullptr, nullptr);
                     }
                     return files_after(rc, out);
                   },
                   kMediaMsgs,
                   {"out of memory"},
                   [&] { clear_dir(out); }};
      run_case(c, [&](const outcome &) {
        for (const auto &f : dir_files(out))
          ADD_FAILURE() << f.first << " left after a failed split";
      });
    }
  }
}

TEST_F(MediaAllocFaults, Mark) {
  ASSERT_EQ(inputs_.size(), 2u) << "ffmpeg could not make the inputs";
  const std::string out = dir_ + "/mark";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  for (const auto &in : inputs_) {
    const std::string marked = out + "/marked." + in.first;
    fault_case c{"hushcut_mark_media " + in.first,
                 [&] {
                   int32_t rc;
                   {
                     armed_scope arm;
                     rc = hushcut_mark_media(in.second.c_str(), kShortOpts, marked.c_str(),
                                             "One\nTwo", nullptr, nullptr);
                   }
                   return files_after(rc, out);
                 },
                 kMediaMsgs,
                 {"out of memory"},
                 [&] { clear_dir(out); }};
    run_case(c, [&](const outcome &) {
      for (const auto &f : dir_files(out))
        ADD_FAILURE() << f.first << " left after a failed mark";
    });
  }
}
#endif

// The reader over a WAV file and, where the media libraries are built in, MP3 and FLAC files. A
// read that fails is never the end of the input: the samples must be all or the call must fail.
TEST_F(AllocFaults, Reader) {
  std::vector<std::string> paths = {
      file("reader.wav", wavs::wav({1, 2, 44100, 16}, speech(44100)))};
#if defined(HUSHCUT_HAVE_MEDIA)
  const std::string wav = file(
      "reader_short.wav",
      wavs::wav({1, 1, 22050, 16}, wavs::tones(22050, {{0.3, 0.0f}, {0.8, 0.5f}, {0.4, 0.0f}})));
  for (const char *ext : {".mp3", ".flac"}) {
    const std::string path = dir_ + "/reader" + ext;
    ASSERT_TRUE(ffmpeg("-i " + wav + " " + path)) << path;
    paths.push_back(path);
  }
#endif
  // Only the library's calls are armed; the test's own vectors are sized before.
  std::vector<float> all(1 << 20);
  std::vector<float> again(5000);
  for (const std::string &path : paths) {
    fault_case c{"hushcut_reader " + path.substr(path.find_last_of('.') + 1),
                 [&] {
                   outcome o;
                   hushcut_reader *r;
                   {
                     armed_scope arm;
                     r = hushcut_reader_open(path.c_str());
                   }
                   int64_t got = r != nullptr ? 1 : -1;
                   size_t n = 0;
                   while (got > 0) {
                     armed_scope arm;
                     got = hushcut_reader_read(r, all.data() + n, 5000);
                     if (got > 0) n += static_cast<size_t>(got);
                   }
                   if (got == 0) {
                     // A seek back reads the start again.
                     armed_scope arm;
                     if (hushcut_reader_seek(r, 0) == 0)
                       got = hushcut_reader_read(r, again.data(), 5000);
                   }
                   o.ok = got == 5000 && std::equal(again.begin(), again.end(), all.begin());
                   o.error = hushcut_last_error();
                   hushcut_reader_close(r);
                   if (o.ok)
                     o.value.assign(reinterpret_cast<const char *>(all.data()), n * sizeof(float));
                   return o;
                 },
                 {"out of memory", "cannot open wav file", "cannot open media file"},
                 {"out of memory"},
                 {}};
    run_case(c);
  }
}

} // namespace
