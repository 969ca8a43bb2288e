// The one place that decides which recordings are decoded in segments: by the decoder, each of
// which a test shows to give, after its pre-roll, every sample of a decode from the start.
#include "media_io/segment_policy.h"

#include <cstring>

#include <sys/stat.h>

namespace hush {

int32_t preroll_packets(const char *decoder_name) {
  struct entry {
    const char *name;
    int32_t packets;
  };
  // FLAC and PCM frames stand alone. An MP3 frame takes up to 511 bytes of earlier frames' data
  // (up to 8 frames at the lowest rates) and overlaps the previous granule: twice that is given.
  // A Vorbis packet overlaps the previous one alone. Left out: AAC, where a stream that uses
  // noise substitution draws from one random sequence over its whole length (streams without it
  // agree after 8 packets, but nothing tells the two kinds apart before decoding), and Opus,
  // whose speech coding did not reach the same samples after seconds of pre-roll and whose music
  // coding reaches them only as its fading state rounds away, which no pre-roll guarantees.
  static const entry known[] = {
      {"flac", 0},      {"pcm_s16le", 0}, {"pcm_s16be", 0}, {"pcm_s24le", 0},
      {"pcm_s24be", 0}, {"pcm_s32le", 0}, {"pcm_s32be", 0}, {"pcm_f32le", 0},
      {"pcm_f32be", 0}, {"pcm_u8", 0},    {"mp3float", 16}, {"vorbis", 2},
  };
  for (const entry &e : known)
    if (std::strcmp(e.name, decoder_name) == 0) return e.packets;
  return -1;
}

bool plan_segments(const char *path, const media_input &in, int32_t workers, segment_layout *out) {
  struct stat st;
  if (workers < 2 || std::strcmp(path, "-") == 0 || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  const AVCodecParameters *par = in.stream()->codecpar;
  const AVCodec *codec = avcodec_find_decoder(par->codec_id);
  const int32_t channels = par->ch_layout.nb_channels;
  if (codec == nullptr || par->sample_rate <= 0 || channels <= 0) return false;
  const int32_t preroll = preroll_packets(codec->name);
  if (preroll < 0) return false;
  // Segments of about 2 MiB decoded, a worker holding two: the next one decodes while the last
  // is taken, and the pre-roll costs a few percent. Under 8 MiB a worker with its packets.
  constexpr int64_t kSegmentDecoded = int64_t{2} << 20;
  out->workers = workers;
  out->preroll = preroll;
  out->segment_frames = kSegmentDecoded / (int64_t{4} * channels);
  out->segment_bytes = size_t{1} << 20;
  out->queue_bytes = 2 * static_cast<size_t>(kSegmentDecoded);
  return true;
}

} // namespace hush
