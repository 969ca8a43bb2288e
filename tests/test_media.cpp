// Media input through FFmpeg's libraries: the decoder's samples, the analysis of every common
// container and codec against the WAV analysis of its source, standard input, damaged and foreign
// inputs, progress and cancellation. The inputs are made at test time by the ffmpeg command from
// a generated WAV file with known pauses.
#include "hush_internal.h"
#include "media_io/media_decoder.h"
#include "media_io/media_open.h"
#include "progress_recorder.h"
#include "scratch_files.h"
#include "take_text.h"
#include "wav_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <yyjson.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The host's choice: FFmpeg's own messages about the damaged inputs below stay quiet.
struct quiet_ffmpeg : testing::Environment {
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
const testing::Environment *const kQuiet = testing::AddGlobalTestEnvironment(new quiet_ffmpeg);

// Runs the ffmpeg command with the given arguments; true when it succeeded.
bool ffmpeg(const std::string &args) {
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
  return std::system(cmd.c_str()) == 0;
}

// Three tones of 5 to 6 s between pauses of 2 s: three chapters with the default options.
const std::vector<wavs::segment> kSpeech = {{0.5, 0.0f}, {5.0, 0.5f}, {2.0, 0.0f}, {6.0, 0.3f},
                                            {2.0, 0.0f}, {5.0, 0.6f}, {0.5, 0.0f}};

// A scratch directory holding the source recording, 16-bit stereo at 44.1 kHz.
class media_dir {
public:
  static constexpr int32_t kRate = 44100;
  media_dir() {
    const wavs::format f{1, 2, kRate, 16};
    const wavb::bytes wav = wavs::wav(f, wavs::tones(kRate, kSpeech));
    data_.assign(wav.begin() + 44, wav.end());
    EXPECT_TRUE(scratch::write_file(source(), wav));
  }
  std::string source() const { return dir_.file("source.wav"); }
  std::string file(const std::string &name) const { return dir_.file(name); }
  // The source's data chunk: interleaved 16-bit frames.
  const wavb::bytes &data() const { return data_; }
  // The source encoded by ffmpeg with `codec_args` into `name`; its path.
  std::string encode(const std::string &name, const std::string &codec_args) const {
    const std::string out = file(name);
    EXPECT_TRUE(ffmpeg("-i " + source() + " " + codec_args + " " + out)) << name;
    return out;
  }

private:
  scratch::temp_dir dir_;
  wavb::bytes data_;
};

// Every frame of a media file's audio, as the decoder hands them over, in one buffer.
struct decoded_file {
  int32_t sample_format = 0;
  int32_t channels = 0;
  int32_t sample_rate = 0;
  int64_t errors = 0;
  std::vector<unsigned char> bytes;
};

decoded_file decode_all(const std::string &path) {
  decoded_file d;
  hush::media_input in;
  EXPECT_EQ(hush::media_open(path.c_str(), &in), 0) << hushcut_last_error();
  if (!in.format) return d;
  hush::media_decoder dec;
  EXPECT_EQ(dec.open(in), 0) << hushcut_last_error();
  hush::decoded_audio a;
  while (dec.next(&a) == 1) {
    d.sample_format = a.sample_format;
    d.channels = a.channels;
    d.sample_rate = a.sample_rate;
    const size_t width = a.sample_format == HUSHCUT_U8 ? 1 : a.sample_format == HUSHCUT_S16 ? 2 : 4;
    const auto *p = static_cast<const unsigned char *>(a.data);
    d.bytes.insert(d.bytes.end(), p, p + a.n_frames * a.channels * width);
  }
  d.errors = dec.decode_errors();
  return d;
}

// The source's 16-bit samples as another encoding would carry them exactly.
std::vector<unsigned char> widen(const wavb::bytes &s16, int32_t format) {
  std::vector<unsigned char> out;
  for (size_t k = 0; k + 1 < s16.size(); k += 2) {
    const int16_t v = static_cast<int16_t>(s16[k] | s16[k + 1] << 8);
    uint32_t u = 0;
    if (format == HUSHCUT_S32) {
      u = static_cast<uint32_t>(static_cast<int32_t>(v) * 65536);
    } else {
      const float f = static_cast<float>(v) / 32768.0f;
      std::memcpy(&u, &f, 4);
    }
    for (int b = 0; b < 4; ++b)
      out.push_back(static_cast<unsigned char>(u >> (8 * b)));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Decoder

// Lossless codecs give back the source's samples exactly, in frame order, whatever layout the
// decoder uses: packed 16-bit (FLAC), planar (ALAC), 24-bit in 32 (FLAC), double (PCM).
TEST(MediaDecoder, LosslessCodecsGiveTheSourceSamples) {
  const media_dir dir;
  struct row {
    const char *name;
    const char *args;
    int32_t format;
  };
  const row rows[] = {
      {"s16.flac", "-c:a flac", HUSHCUT_S16},
      {"planar.m4a", "-c:a alac", HUSHCUT_S16},
      {"s24.flac", "-c:a flac -sample_fmt s32", HUSHCUT_S32},
      {"f64.wav", "-c:a pcm_f64le", HUSHCUT_F32},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const decoded_file d = decode_all(dir.encode(r.name, r.args));
    EXPECT_EQ(d.sample_format, r.format);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.sample_rate, media_dir::kRate);
    EXPECT_EQ(d.errors, 0);
    const std::vector<unsigned char> want =
        r.format == HUSHCUT_S16 ? std::vector<unsigned char>(dir.data().begin(), dir.data().end())
                                : widen(dir.data(), r.format);
    EXPECT_TRUE(d.bytes == want) << d.bytes.size() << " bytes decoded, " << want.size()
                                 << " expected";
  }
}

} // namespace
