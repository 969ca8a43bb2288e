// Allocation-failure injection. This executable defines malloc, calloc, realloc and free itself, so
// every allocation of the process goes through them: the library's, the C library's own (stdio
// buffers, FILE records) and yyjson's, which lives in a shared library that a link-time wrap would
// not reach. Each case first counts the allocations of one public call, then runs the call again
// with the 1st, 2nd, ... of them failing, and checks every time that the call either fails with one
// of its own messages or, where the failure was absorbed (stdio falls back to unbuffered I/O),
// gives exactly the normal result; and that no block allocated during the call outlives it.
#include "base/base.h"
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

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

// The injection state. The harness is single-threaded, and nothing here allocates.
struct injector {
  bool armed = false;
  long count = 0;   // allocations seen since arming
  long fail_at = 0; // the allocation that fails, counting from 1; 0 for none
  long failed = 0;  // allocations refused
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
    if (count == fail_at) {
      ++failed;
      Dl_info info;
      refused_in_ebur128 = dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
                           std::strstr(info.dli_fname, "libebur128") != nullptr;
      return false;
    }
    return true;
  }
  void reset(long fail) {
    for (void *&p : live)
      p = nullptr;
    n_live = 0;
    overflow = false;
    count = 0;
    failed = 0;
    refused_in_ebur128 = false;
    fail_at = fail;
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
  }
  static void TearDownTestSuite() { delete tmp_; }

  static std::string file(const std::string &name, const wavb::bytes &bytes) {
    const std::string path = dir_ + "/" + name;
    if (!scratch::write_file(path, bytes)) ADD_FAILURE() << "cannot write " << path;
    return path;
  }

  // Runs the whole injection sequence for one case.
  static void run_case(const fault_case &c, const std::function<void(const outcome &)> &check_fail =
                                                std::function<void(const outcome &)>()) {
    SCOPED_TRACE(c.name);
    auto attempt = [&](long fail_at) {
      if (c.before_each) c.before_each();
      g_inj.reset(fail_at);
      outcome o = c.run();
      return o;
    };
    // Warm up lazily initialised parts of the C library, then count.
    for (int i = 0; i < 2; ++i)
      attempt(0);
    const outcome ref = attempt(0);
    const long total = g_inj.count;
    ASSERT_TRUE(ref.ok) << "the call fails without injection: " << ref.error;
    ASSERT_EQ(ref.error, "");
    ASSERT_EQ(g_inj.n_live, 0u) << "blocks outlive a normal call";
    ASSERT_GT(total, 0);

    std::set<std::string> seen;
    long failures = 0;
    for (long n = 1; n <= total + 1; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) + " fails");
      const outcome o = attempt(n);
      ASSERT_FALSE(g_inj.overflow);
      if (!g_inj.refused_in_ebur128) {
        EXPECT_EQ(g_inj.n_live, 0u) << "leak after a failed allocation";
      }
      if (n <= total) {
        EXPECT_GE(g_inj.count, n) << "the call took a different path";
        EXPECT_EQ(g_inj.failed, 1);
      } else {
        EXPECT_EQ(g_inj.failed, 0);
      }
      if (o.ok) {
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.value, ref.value) << "a failed allocation changed a successful result";
      } else {
        ++failures;
        seen.insert(o.error);
        EXPECT_TRUE(c.allowed.count(o.error) == 1) << "unexpected message \"" << o.error << "\"";
        if (check_fail) check_fail(o);
      }
      if (n == total + 1) {
        EXPECT_TRUE(o.ok) << o.error;
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(failures, 0);
    std::string msgs;
    for (const std::string &m : seen)
      msgs += " \"" + m + "\"";
    std::printf("%s: %ld allocations, %ld of them fail the call with%s\n", c.name.c_str(), total,
                failures, msgs.c_str());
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
                 with(kReportMsgs, {"cannot open wav file", "cannot create output wav",
                                    "cannot write chapters.json"}),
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
// fed again leads to the normal report.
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
                     continue;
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

TEST_F(AllocFaults, Reader) {
  const std::string path = file("reader.wav", wavs::wav({1, 2, 44100, 16}, speech(44100)));
  // Only the library's calls are armed; the test's own vectors are sized before.
  std::vector<float> all(1 << 20);
  std::vector<float> again(5000);
  fault_case c{"hushcut_reader",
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

} // namespace
