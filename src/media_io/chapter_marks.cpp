// A copy of a recording with chapter marks: every packet of its audio copied unchanged into the
// chosen container, whose muxer writes the marks its own way (a chapter track and a Nero list in
// MP4, ID3v2.3 CHAP frames under a CTOC in MP3, native chapters in Matroska); Ogg and FLAC get
// CHAPTERnnn comments.
#include "media_io/media_write.h"

#include "base/base.h"
#include "base/messages.h"
#include "media_io/media_error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/avstring.h>
}

namespace {

constexpr AVRational kMillisecond{1, 1000};

// The longest title, in bytes, that a container's chapters keep whole; 0 for no limit. MP4's
// Nero chapter list gives a title one byte of length (its chapter track two, which wrap past
// 64 KiB), and both come from the same title.
size_t title_limit(const char *muxer) {
  const bool mp4 = std::strcmp(muxer, "ipod") == 0 || std::strcmp(muxer, "mp4") == 0 ||
                   std::strcmp(muxer, "mov") == 0;
  return mp4 ? 255 : 0;
}

// title cut to at most limit bytes, before a UTF-8 character rather than inside it.
std::string title_within(const std::string &title, size_t limit) {
  if (limit == 0 || title.size() <= limit) return title;
  size_t cut = limit;
  // Back over at most the three continuation bytes of one character.
  for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xc0) == 0x80; ++k)
    --cut;
  return title.substr(0, cut);
}

// Gives the output context the marks as its chapters; the context frees them.
int32_t add_chapters(AVFormatContext *ctx, const std::vector<hush::chapter_mark> &marks,
                     size_t limit) {
  if (marks.empty()) return 0;
  ctx->chapters = static_cast<AVChapter **>(av_calloc(marks.size(), sizeof(AVChapter *)));
  if (ctx->chapters == nullptr) return -1;
  for (size_t k = 0; k < marks.size(); ++k) {
    AVChapter *c = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
    if (c == nullptr) return -1;
    ctx->chapters[ctx->nb_chapters++] = c;
    c->id = static_cast<int64_t>(k) + 1;
    c->time_base = kMillisecond;
    c->start = std::llround(marks[k].start * 1000.0);
    c->end = std::llround(marks[k].end * 1000.0);
    if (av_dict_set(&c->metadata, "title", title_within(marks[k].title, limit).c_str(), 0) < 0)
      return -1;
  }
  return 0;
}

// Ogg and FLAC carry marks as comments: CHAPTER001=HH:MM:SS.mmm and CHAPTER001NAME=title, numbered
// from 001. They are written here rather than by the muxers, whose times round the seconds up.
int32_t add_chapter_comments(AVDictionary **tags, const std::vector<hush::chapter_mark> &marks) {
  for (size_t k = 0; k < marks.size(); ++k) {
    const long long ms = std::llround(marks[k].start * 1000.0);
    char key[32], stamp[48];
    std::snprintf(key, sizeof key, "CHAPTER%03d", static_cast<int>(k + 1));
    std::snprintf(stamp, sizeof stamp, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    if (av_dict_set(tags, key, stamp, 0) < 0) return -1;
    std::snprintf(key, sizeof key, "CHAPTER%03dNAME", static_cast<int>(k + 1));
    if (av_dict_set(tags, key, marks[k].title.c_str(), 0) < 0) return -1;
  }
  return 0;
}

// Drops the marks a copied file already has, which the new ones replace.
// Removes the tags named key; false when the removal itself found no memory (FFmpeg copies the
// key first).
bool drop_tag(AVDictionary **tags, const char *key) {
  return av_dict_get(*tags, key, nullptr, 0) == nullptr || av_dict_set(tags, key, nullptr, 0) >= 0;
}

// Removes the source's own CHAPTERnnn comments, which the new marks replace.
bool drop_chapter_comments(AVDictionary **tags) {
  const AVDictionaryEntry *e = nullptr;
  std::vector<std::string> keys;
  while ((e = av_dict_get(*tags, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    if (av_strncasecmp(e->key, "CHAPTER", 7) == 0) keys.emplace_back(e->key);
  for (const std::string &k : keys)
    if (!drop_tag(tags, k.c_str())) return false;
  return true;
}

void put_le32(std::string &out, uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out.append(b, 4);
}

void put_chunk(std::string &out, const char *id, const std::string &body) {
  out.append(id, 4);
  put_le32(out, static_cast<uint32_t>(body.size()));
  out += body;
  if (body.size() % 2 != 0) out += '\0';
}

// A WAV file's marks as audio editors read them: a "cue " chunk with a point at each mark's first
// frame (floor(start * rate) in single precision, where a chapter file of the same chapter
// starts), and a LIST "adtl" chunk with each point's title as a "labl".
std::string cue_chunks(const std::vector<hush::chapter_mark> &marks, int rate) {
  if (marks.empty() || rate <= 0) return {};
  std::string cues, labels = "adtl";
  put_le32(cues, static_cast<uint32_t>(marks.size()));
  for (size_t k = 0; k < marks.size(); ++k) {
    const uint32_t id = static_cast<uint32_t>(k + 1);
    const float at = std::floor(static_cast<float>(marks[k].start) * static_cast<float>(rate));
    const uint32_t frame = at > 0.0f ? static_cast<uint32_t>(at) : 0;
    put_le32(cues, id);
    put_le32(cues, frame); // its place in play order
    cues += "data";
    put_le32(cues, 0); // chunk start: the one data chunk
    put_le32(cues, 0); // block start: PCM has no blocks
    put_le32(cues, frame);
    std::string label;
    put_le32(label, id);
    label += marks[k].title;
    label += '\0';
    put_chunk(labels, "labl", label);
  }
  std::string out;
  put_chunk(out, "cue ", cues);
  put_chunk(out, "LIST", labels);
  return out;
}

struct dict_owner {
  AVDictionary *dict = nullptr;
  ~dict_owner() { av_dict_free(&dict); }
};

} // namespace

namespace hush {

int32_t write_marked_copy(media_input &in, const char *muxer, const std::vector<int> &keep,
                          const std::vector<chapter_mark> &marks, const std::string &path,
                          write_meter &meter) {
  const AVStream &ist = *in.stream();
  format_output out;
  if (open_output(muxer, path, &out) != 0) return -1;
  // Each input stream's output stream, or -1; pictures are written from the input's own copy.
  std::vector<int> map(in.format->nb_streams, -1);
  const std::vector<int> pictures = picture_streams(in);
  AVStream *audio = nullptr;
  std::vector<std::pair<int, int>> picture_out; // input stream, output stream
  // An MP3 copy of an MP3 file keeps its ID3 frames as they are, pictures included, its marks
  // replaced; the muxer then writes no tag.
  id3_tag id3;
  if (std::strcmp(muxer, "mp3") == 0 && read_id3_tag(in, &id3)) id3_to_v23(&id3);
  for (int i : keep) {
    const AVStream &st = *in.format->streams[i];
    if (std::find(pictures.begin(), pictures.end(), i) != pictures.end()) continue;
    AVStream *ost = avformat_new_stream(out.get(), nullptr);
    if (ost == nullptr || avcodec_parameters_copy(ost->codecpar, st.codecpar) < 0 ||
        av_dict_copy(&ost->metadata, st.metadata, 0) < 0) {
      hush_set_error(msg::out_of_memory);
      return -1;
    }
    ost->codecpar->codec_tag = 0;
    ost->time_base = st.time_base;
    ost->disposition = st.disposition;
    map[static_cast<size_t>(i)] = ost->index;
    if (i == in.stream_index) audio = ost;
  }
  if (audio == nullptr || !copy_source_tags(in, muxer, out.get(), audio)) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  for (int i : keep) {
    if (id3.version != 0 || std::find(pictures.begin(), pictures.end(), i) == pictures.end())
      continue;
    int index = -1;
    if (!add_picture(in, i, muxer, out.get(), audio, &index)) {
      hush_set_error(msg::out_of_memory);
      return -1;
    }
    if (index >= 0) picture_out.emplace_back(i, index);
  }
  const bool flac = std::strcmp(muxer, "flac") == 0;
  const bool ogg = std::strcmp(muxer, "ogg") == 0 || std::strcmp(muxer, "opus") == 0;
  const bool wav = std::strcmp(muxer, "wav") == 0;
  // The muxer sets its own encoder tag, and setting a tag that exists moves the last one into
  // its place: a copied encoder tag would put the last CHAPTERnnnNAME before its CHAPTERnnn,
  // where FFmpeg-based readers find no chapter to name.
  if (!drop_chapter_comments(&out->metadata) || !drop_chapter_comments(&audio->metadata) ||
      !drop_tag(&out->metadata, "encoder")) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  // The FLAC muxer writes the file's tags, the Ogg one each stream's; a WAV file's marks are
  // cue points, added once its data is written.
  const int32_t added = flac  ? add_chapter_comments(&out->metadata, marks)
                        : ogg ? add_chapter_comments(&audio->metadata, marks)
                        : wav || id3.version != 0
                            ? 0
                            : add_chapters(out.get(), marks, title_limit(muxer));
  if (added != 0) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  // The options are owned before the frames below, which may throw, are made.
  dict_owner opts;
  if ((std::strcmp(muxer, "mp3") == 0 &&
       av_dict_set(&opts.dict, "id3v2_version", id3.version != 0 ? "0" : "3", 0) < 0) ||
      !brand_option(muxer, path, &opts.dict)) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  if (id3.version != 0) {
    std::vector<id3_frame> frames = id3_chapter_frames(marks, id3.version);
    for (const id3_frame &f : id3.frames)
      if (!is_id3_mark(f)) frames.push_back(f);
    id3.frames = std::move(frames);
    if (write_id3_tag(out.get(), id3) != 0) return -1;
  }
  const int rc = avformat_write_header(out.get(), &opts.dict);
  if (rc < 0) {
    hush_set_error(media_failure(rc, msg::cannot_write_media_file));
    return -1;
  }
  for (const auto &p : picture_out)
    if (write_picture(in, p.first, out.get(), p.second) != 0) return -1;
  packet_ptr pkt(av_packet_alloc());
  if (!pkt) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  int read;
  while ((read = av_read_frame(in.format.get(), pkt.get())) >= 0) {
    const size_t from = static_cast<size_t>(pkt->stream_index);
    // A picture's packet, which a demuxer gives first, is written from the stream above.
    const bool picture = from < map.size() &&
                         (in.format->streams[from]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    if (from >= map.size() || map[from] < 0 || picture) {
      av_packet_unref(pkt.get());
      continue;
    }
    const bool is_audio = pkt->stream_index == in.stream_index;
    const double share = read_share(in, *pkt);
    AVStream *ost = out->streams[map[from]];
    pkt->stream_index = ost->index;
    pkt->pos = -1;
    av_packet_rescale_ts(pkt.get(), in.format->streams[from]->time_base, ost->time_base);
    if (is_audio) end_at_discard_padding(pkt.get(), muxer, *ost);
    const int written = av_interleaved_write_frame(out.get(), pkt.get());
    if (written < 0) {
      hush_set_error(media_failure(written, msg::cannot_write_media_file));
      return -1;
    }
    if (is_audio && meter.at(share) != 0) return -1;
  }
  // Memory that ran out is no end of the input.
  if (read == AVERROR(ENOMEM)) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  if (wav) return finish_wav_output(out, cue_chunks(marks, ist.codecpar->sample_rate));
  std::vector<std::string> comments;
  if (flac && read_flac_comments(in, &comments))
    return finish_output(
        out, [&comments](int fd) { return rewrite_flac_comments(fd, comments, false); });
  return finish_output(out);
}

} // namespace hush
