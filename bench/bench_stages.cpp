// Throughput of each stage of the pipeline on 1, 10 and 60 minutes of speech-like audio at
// 44.1 kHz, for every instruction set this machine runs, and of the two file operations end to
// end. Inputs are generated once per length and kept only while their benchmarks run.
#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "speech_signal.h"
#include "split_write/split_write.h"
#include "wav_io/wav_io.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The sample rate of the generated audio, and so of the files and streams made from it. One hour
// is 158,760,000 frames, which still fits the int32_t counts that the sample totals are cast to
// below.
constexpr int32_t kRate = 44100;

const char *isa_name(hush::isa set) { return set == hush::isa::avx2 ? "avx2" : "plain"; }

const char *kind_name(hush::sample_kind kind) {
  switch (kind) {
  case hush::sample_kind::u8: return "u8";
  case hush::sample_kind::s16: return "s16";
  case hush::sample_kind::s24: return "s24";
  case hush::sample_kind::s32: return "s32";
  case hush::sample_kind::f32: return "f32";
  }
  // Reached only by a value outside the enumerators; with no default case, a compiler can warn
  // when a new kind is not named above.
  return "?";
}

// One cached value: computing it again for another key releases the last one first, so that
// only the inputs of the running benchmarks are held.
template <typename Key, typename Value> class one_slot {
public:
  // The returned reference points into the slot, so it holds only until get is called with another
  // key. make runs only on a miss, which lets one input be built from another without regenerating
  // the whole chain each time.
  template <typename Make> const Value &get(const Key &key, Make make) {
    if (!held_ || key_ != key) {
      // Emptying the value before make runs keeps the old and the new one from existing together.
      // An hour of stereo float is 317,520,000 samples, about 1.27 GB, so holding two would
      // matter.
      value_ = Value();
      value_ = make();
      key_ = key;
      held_ = true;
    }
    return value_;
  }

private:
  // Tells an unfilled slot from one whose key happens to equal Key{}.
  bool held_ = false;
  Key key_{};
  Value value_{};
};

int64_t frames_of(int minutes) { return static_cast<int64_t>(minutes) * 60 * kRate; }

// Interleaved float samples in [-1, 1].
const std::vector<float> &speech(int minutes, int channels) {
  // The slot is static, so all callers share it, and asking for another length or channel count
  // invalidates references from earlier calls. The fixed seed makes every rebuild identical. Mono
  // is not the first channel of stereo: each extra channel draws from the same random sequence and
  // so shifts the noise that follows.
  static one_slot<std::pair<int, int>, std::vector<float>> slot;
  return slot.get({minutes, channels}, [&] {
    std::vector<float> x(static_cast<size_t>(frames_of(minutes) * channels));
    bench::speech_signal(kRate, channels, 1).fill(x.data(), frames_of(minutes));
    return x;
  });
}

// Writes the low bytes of v, least significant first, whatever the host's byte order. Negative
// codes arrive converted to uint32_t, so cutting off the high bytes leaves valid two's complement:
// -32767 is 0xFFFF8001 and is stored in two bytes as 01 80.
void put_le(unsigned char *p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The same audio as stored in a data chunk of the given encoding.
const std::vector<unsigned char> &stored(int minutes, int channels, hush::sample_kind kind) {
  // On a hit speech() is not called at all; on a miss it usually hits its own slot, because the
  // benchmarks run through all encodings of one channel count before the next. The floats are then
  // generated once for five encodings.
  static one_slot<std::tuple<int, int, hush::sample_kind>, std::vector<unsigned char>> slot;
  return slot.get({minutes, channels, kind}, [&] {
    const std::vector<float> &x = speech(minutes, channels);
    const int bytes = static_cast<int>(hush::sample_bytes(kind));
    std::vector<unsigned char> raw(x.size() * static_cast<size_t>(bytes));
    for (size_t i = 0; i < x.size(); ++i) {
      unsigned char *p = raw.data() + i * static_cast<size_t>(bytes);
      const double v = x[i];
      switch (kind) {
      case hush::sample_kind::u8:
        // Unsigned 8-bit audio has its zero level at 128, so -1, 0 and 1 become 1, 128 and 255.
        p[0] = static_cast<unsigned char>(std::lround(v * 127) + 128);
        break;
      case hush::sample_kind::s16:
        put_le(p, static_cast<uint32_t>(std::lround(v * 32767)), 2);
        break;
      case hush::sample_kind::s24:
        put_le(p, static_cast<uint32_t>(std::lround(v * 8388607)), 3);
        break;
      case hush::sample_kind::s32:
        // The product is taken in double, where 2147483647 is exact, so a full-scale sample still
        // fits int32_t. In float the factor would round up to 2^31 and the cast would overflow.
        put_le(p, static_cast<uint32_t>(static_cast<int32_t>(v * 2147483647.0)), 4);
        break;
      case hush::sample_kind::f32: std::memcpy(p, &x[i], 4); break;
      }
    }
    return raw;
  });
}

// The mono mix at 44.1 kHz, at 16 kHz, and its level envelope.
const std::vector<float> &mono(int minutes) {
  static one_slot<int, std::vector<float>> slot;
  return slot.get(minutes, [&] {
    const std::vector<unsigned char> &raw = stored(minutes, 2, hush::sample_kind::s16);
    std::vector<float> x(static_cast<size_t>(frames_of(minutes)));
    hush::decode_mix(hush::sample_kind::s16, raw.data(), x.size(), 2, x.data(), hush::best_isa());
    return x;
  });
}

const std::vector<float> &at16k(int minutes) {
  static one_slot<int, std::vector<float>> slot;
  return slot.get(minutes, [&] {
    const std::vector<float> &x = mono(minutes);
    int32_t m = 0;
    hush::resample_count(static_cast<int32_t>(x.size()), kRate, &m);
    std::vector<float> y(static_cast<size_t>(m));
    hush::resample_span(x.data(), 0, static_cast<int64_t>(x.size()) - 1, 16000.0 / kRate, 0, m,
                        y.data(), hush::best_isa());
    return y;
  });
}

// A miss here can run the whole chain: at16k, mono, stored and speech, each with its own slot.
// Callers fetch it before their timing loop, so none of that is measured.
const std::vector<float> &envelope(int minutes) {
  static one_slot<int, std::vector<float>> slot;
  return slot.get(minutes, [&] {
    const std::vector<float> &y = at16k(minutes);
    std::vector<float> env(static_cast<size_t>(hush::frame_count(static_cast<int32_t>(y.size()))));
    hush::frame_levels(y.data(), env.size(), env.data(), hush::best_isa());
    return env;
  });
}

hush::options defaults() {
  hush::options o;
  hush::options_defaults(&o);
  return o;
}

// The process id keeps runs at the same time apart, for example /tmp/hushcut_bench_1234. Nothing
// stores the result: each caller rebuilds the same path, and main relies on that to clean up.
std::string temp_dir() {
  const char *t = std::getenv("TMPDIR");
  return std::string(t != nullptr && *t != '\0' ? t : "/tmp") + "/hushcut_bench_" +
         std::to_string(getpid());
}

// A 16-bit stereo WAV file of the speech, written once per length.
const std::string &speech_file(int minutes) {
  // The slot holds only the path. Moving on to another length leaves the earlier file on disk
  // until main removes it.
  static one_slot<int, std::string> slot;
  return slot.get(minutes, [&] {
    const std::vector<unsigned char> &raw = stored(minutes, 2, hush::sample_kind::s16);
    // The result is ignored because the directory normally exists after the first call; if it
    // could not be made, opening the file fails below.
    mkdir(temp_dir().c_str(), 0755);
    const std::string path = temp_dir() + "/speech" + std::to_string(minutes) + ".wav";
    // A 44-byte header for integer PCM, 2 channels, 4 bytes per frame and 16 bits per sample. The
    // fields that depend on rate or length start as zero and are filled in below.
    unsigned char h[44] = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't',
                           ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0,   0,   0,   0,   0,   0,
                           0,   0,   4,   0,   16, 0, 'd', 'a', 't', 'a', 0,   0,   0,   0};
    // The RIFF size leaves out its own first 8 bytes, hence 36 and not 44. One minute has
    // 10,584,000 data bytes, so the field holds 10,584,036; an hour's 635,040,000 also fits 32
    // bits.
    put_le(h + 4, static_cast<uint32_t>(36 + raw.size()), 4);
    put_le(h + 24, kRate, 4);
    put_le(h + 28, kRate * 4, 4);
    put_le(h + 40, static_cast<uint32_t>(raw.size()), 4);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(h, 1, 44, f) != 44 ||
        std::fwrite(raw.data(), 1, raw.size(), f) != raw.size() || std::fclose(f) != 0)
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return path;
  });
}

// Input and output buffers are made before the loop, so only decode_mix is timed. Bytes count the
// encoded input, which makes the byte rates of the encodings differ even at equal speed; items
// count frames, not samples, and compare directly.
void decode(benchmark::State &state, hush::sample_kind kind, int channels, hush::isa set) {
  const int minutes = static_cast<int>(state.range(0));
  const std::vector<unsigned char> &raw = stored(minutes, channels, kind);
  const size_t frames = static_cast<size_t>(frames_of(minutes));
  std::vector<float> out(frames);
  for (auto _ : state) {
    hush::decode_mix(kind, raw.data(), frames, static_cast<uint32_t>(channels), out.data(), set);
    benchmark::DoNotOptimize(out.data());
    // Together with DoNotOptimize this makes the compiler treat the output as read, so the stores
    // cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames));
}

void resample(benchmark::State &state, hush::isa set) {
  const int minutes = static_cast<int>(state.range(0));
  const std::vector<float> &x = mono(minutes);
  int32_t m = 0;
  hush::resample_count(static_cast<int32_t>(x.size()), kRate, &m);
  std::vector<float> y(static_cast<size_t>(m));
  for (auto _ : state) {
    hush::resample_span(x.data(), 0, static_cast<int64_t>(x.size()) - 1, 16000.0 / kRate, 0, m,
                        y.data(), set);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(x.size() * sizeof(float)));
  // Items are output samples at 16 kHz, while the bytes above are input floats.
  state.SetItemsProcessed(state.iterations() * m);
}

void levels(benchmark::State &state, hush::isa set) {
  const int minutes = static_cast<int>(state.range(0));
  const std::vector<float> &y = at16k(minutes);
  std::vector<float> env(static_cast<size_t>(hush::frame_count(static_cast<int32_t>(y.size()))));
  for (auto _ : state) {
    hush::frame_levels(y.data(), env.size(), env.data(), set);
    benchmark::DoNotOptimize(env.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(y.size() * sizeof(float)));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(env.size()));
}

// The chapter array is allocated by each call and freed inside the loop, so both costs are part of
// the measured time.
void segmentation(benchmark::State &state) {
  const int minutes = static_cast<int>(state.range(0));
  const std::vector<float> &env = envelope(minutes);
  const hush::options opts = defaults();
  const float duration = static_cast<float>(at16k(minutes).size()) / 16000.0f;
  for (auto _ : state) {
    hush_chapter *c = nullptr;
    int32_t n = 0;
    float removed = 0.0f;
    hush::chapters_from_envelope(env.data(), static_cast<int32_t>(env.size()), duration, &opts, &c,
                                 &n, &removed);
    std::free(c);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(env.size() * sizeof(float)));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(env.size()));
}

// The chapters are found once, outside the loop; only building the JSON text, measuring its length
// and freeing it are timed. Bytes are those of the text produced and items are chapters.
void report(benchmark::State &state) {
  const int minutes = static_cast<int>(state.range(0));
  const std::vector<float> &env = envelope(minutes);
  const hush::options opts = defaults();
  const float duration = static_cast<float>(at16k(minutes).size()) / 16000.0f;
  hush_chapter *c = nullptr;
  int32_t n = 0;
  float removed = 0.0f;
  hush::chapters_from_envelope(env.data(), static_cast<int32_t>(env.size()), duration, &opts, &c,
                               &n, &removed);
  size_t bytes = 0;
  for (auto _ : state) {
    char *text = hush_build_analyze_json(kRate, c, n, static_cast<float>(minutes) * 60.0f, removed);
    bytes = std::strlen(text);
    std::free(text);
  }
  std::free(c);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["chapters"] = n;
}

void pcm16_encode(benchmark::State &state, hush::isa set) {
  const int minutes = static_cast<int>(state.range(0));
  const std::vector<float> &x = mono(minutes);
  // A small block reused for the whole input keeps the output in cache, so the conversion is timed
  // and not the filling of a huge buffer. One minute is 2,646,000 samples: 322 full blocks and a
  // last one of 8,176.
  std::vector<int16_t> codes(8192);
  for (auto _ : state) {
    for (size_t i = 0; i < x.size(); i += codes.size()) {
      const size_t n = x.size() - i < codes.size() ? x.size() - i : codes.size();
      hush::pcm16_encode(x.data() + i, n, codes.data(), set);
      benchmark::DoNotOptimize(codes.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(x.size() * sizeof(float)));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(x.size()));
}

// Times encoding and file output together, rewriting the same file in each iteration.
void pcm16_write(benchmark::State &state) {
  const int minutes = static_cast<int>(state.range(0));
  const std::vector<float> &x = mono(minutes);
  // Needed here too, since a benchmark filter may leave out those that call speech_file.
  mkdir(temp_dir().c_str(), 0755);
  const std::string path = temp_dir() + "/write.wav";
  for (auto _ : state) {
    if (hush_wav_write_pcm16(path.c_str(), x.data(), static_cast<int32_t>(x.size()), kRate) != 0)
      state.SkipWithError(hushcut_last_error());
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(44 + 2 * x.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(x.size()));
}

void analyze_file(benchmark::State &state) {
  const int minutes = static_cast<int>(state.range(0));
  const std::string &path = speech_file(minutes);
  for (auto _ : state) {
    char *text = hushcut_analyze(path.c_str(), nullptr);
    if (text == nullptr) state.SkipWithError(hushcut_last_error());
    hushcut_free_string(text);
  }
  state.SetBytesProcessed(state.iterations() * (44 + frames_of(minutes) * 4));
  state.SetItemsProcessed(state.iterations() * frames_of(minutes));
}

void split_file(benchmark::State &state) {
  const int minutes = static_cast<int>(state.range(0));
  const std::string &path = speech_file(minutes);
  const std::string dir = temp_dir() + "/split";
  // Declared outside the loop because the cleanup needs the last count. After a failure it is
  // negative and the removal loop does not run.
  int32_t n = 0;
  for (auto _ : state) {
    n = hushcut_write_chapters(path.c_str(), nullptr, dir.c_str());
    if (n < 0) state.SkipWithError(hushcut_last_error());
  }
  for (int32_t k = 1; k <= n; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/ch_%03d.wav", k);
    std::remove((dir + name).c_str());
  }
  std::remove((dir + "/chapters.json").c_str());
  // rmdir removes only an empty directory, so the names deleted above must match what
  // hushcut_write_chapters creates.
  rmdir(dir.c_str());
  state.SetBytesProcessed(state.iterations() * (44 + frames_of(minutes) * 4));
  state.SetItemsProcessed(state.iterations() * frames_of(minutes));
}

// The same data chunk fed to a stream in 64 KiB pieces, as a decoder would hand it over.
void stream_pieces(benchmark::State &state) {
  const int minutes = static_cast<int>(state.range(0));
  const std::vector<unsigned char> &raw = stored(minutes, 2, hush::sample_kind::s16);
  const int64_t frames = frames_of(minutes);
  // 64 KiB in frames of 4 bytes (two 16-bit channels), so 16,384. One minute takes 161 full pieces
  // and one of 8,176 frames.
  const int64_t piece = 65536 / 4;
  for (auto _ : state) {
    hushcut_stream *s = hushcut_stream_new(kRate, 2, nullptr);
    for (int64_t pos = 0; pos < frames; pos += piece) {
      const int64_t n = frames - pos < piece ? frames - pos : piece;
      if (hushcut_stream_feed(s, raw.data() + 4 * pos, n, HUSHCUT_S16) != 0)
        state.SkipWithError(hushcut_last_error());
    }
    char *text = hushcut_stream_finish(s);
    if (text == nullptr) state.SkipWithError(hushcut_last_error());
    hushcut_free_string(text);
    hushcut_stream_free(s);
  }
  state.SetBytesProcessed(state.iterations() * frames * 4);
  state.SetItemsProcessed(state.iterations() * frames);
}

void register_all() {
  std::vector<hush::isa> sets{hush::isa::plain};
  if (hush::isa_available(hush::isa::avx2)) sets.push_back(hush::isa::avx2);
  const hush::sample_kind kinds[] = {hush::sample_kind::u8, hush::sample_kind::s16,
                                     hush::sample_kind::s24, hush::sample_kind::s32,
                                     hush::sample_kind::f32};
  // Grouped by length, so that each length's inputs are made once and released before the next.
  for (int minutes : {1, 10, 60}) {
    // fn is kept and run after register_all has returned, so the lambdas passed in capture by
    // copy. add itself may capture by reference, as it uses minutes at once; the value reaches the
    // benchmark as state.range(0).
    auto add = [&](const std::string &name, auto fn) {
      benchmark::RegisterBenchmark(name.c_str(), fn)
          ->Arg(minutes)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    // Channels are the outer loop so that the float signal, cached per channel count, serves all
    // encodings. Stereo comes last, leaving it in place for the stages below, which start from
    // stereo data.
    for (int channels : {1, 2})
      for (hush::sample_kind kind : kinds)
        for (hush::isa set : sets)
          add(std::string("decode_mix/") + kind_name(kind) + "/" + std::to_string(channels) +
                  "ch/" + isa_name(set),
              [=](benchmark::State &s) { decode(s, kind, channels, set); });
    for (hush::isa set : sets)
      add(std::string("resample_44100/") + isa_name(set),
          [=](benchmark::State &s) { resample(s, set); });
    for (hush::isa set : sets)
      add(std::string("envelope/") + isa_name(set), [=](benchmark::State &s) { levels(s, set); });
    add("segmentation", segmentation);
    add("report", report);
    for (hush::isa set : sets)
      add(std::string("pcm16_encode/") + isa_name(set),
          [=](benchmark::State &s) { pcm16_encode(s, set); });
    add("pcm16_write", pcm16_write);
    add("hushcut_analyze", analyze_file);
    add("hushcut_stream_64KiB", stream_pieces);
    add("hushcut_write_chapters", split_file);
  }
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows; anything left is an error, reported before any
  // input is generated.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // One line for each length in register_all; a new length needs its own, or its file stays and
  // keeps rmdir from succeeding. Removing a file that a filtered run never wrote just fails
  // without effect.
  std::remove((temp_dir() + "/speech1.wav").c_str());
  std::remove((temp_dir() + "/speech10.wav").c_str());
  std::remove((temp_dir() + "/speech60.wav").c_str());
  rmdir(temp_dir().c_str());
  return 0;
}
