// A copy of a recording with chapter marks: every packet of its audio copied unchanged into the
// chosen container, whose muxer writes the marks its own way (a chapter track and a Nero list in
// MP4, ID3v2.3 CHAP frames under a CTOC in MP3, native chapters in Matroska); Ogg and FLAC get
// CHAPTERnnn comments.
#include "media_io/media_write.h"

#include "base/base.h"
#include "base/messages.h"
#include "media_io/media_error.h"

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
void drop_chapter_comments(AVDictionary **tags) {
  const AVDictionaryEntry *e = nullptr;
  std::vector<std::string> keys;
  while ((e = av_dict_get(*tags, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    if (av_strncasecmp(e->key, "CHAPTER", 7) == 0) keys.emplace_back(e->key);
  for (const std::string &k : keys)
    av_dict_set(tags, k.c_str(), nullptr, 0);
}

} // namespace

namespace hush {

int32_t write_marked_copy(media_input &in, const char *muxer,
                          const std::vector<chapter_mark> &marks, const std::string &path,
                          write_meter &meter) {
  const AVStream &ist = *in.stream();
  format_output out;
  if (open_output(muxer, path, &out) != 0) return -1;
  AVStream *ost = avformat_new_stream(out.get(), nullptr);
  if (ost == nullptr || avcodec_parameters_copy(ost->codecpar, ist.codecpar) < 0 ||
      av_dict_copy(&out->metadata, in.format->metadata, 0) < 0 ||
      av_dict_copy(&ost->metadata, ist.metadata, 0) < 0) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  const bool flac = std::strcmp(muxer, "flac") == 0;
  const bool ogg = std::strcmp(muxer, "ogg") == 0 || std::strcmp(muxer, "opus") == 0;
  drop_chapter_comments(&out->metadata);
  drop_chapter_comments(&ost->metadata);
  // The muxer sets its own encoder tag, and setting a tag that exists moves the last one into
  // its place: a copied encoder tag would put the last CHAPTERnnnNAME before its CHAPTERnnn,
  // where FFmpeg-based readers find no chapter to name.
  if (av_dict_get(out->metadata, "encoder", nullptr, 0) != nullptr &&
      av_dict_set(&out->metadata, "encoder", nullptr, 0) < 0) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  // The FLAC muxer writes the file's tags, the Ogg one each stream's.
  const int32_t added = flac  ? add_chapter_comments(&out->metadata, marks)
                        : ogg ? add_chapter_comments(&ost->metadata, marks)
                              : add_chapters(out.get(), marks, title_limit(muxer));
  if (added != 0) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  ost->codecpar->codec_tag = 0;
  ost->time_base = ist.time_base;
  AVDictionary *opts = nullptr;
  // Without the option the muxer would write another ID3v2 version: the copy would not be the one
  // asked for.
  if (std::strcmp(muxer, "mp3") == 0 && av_dict_set(&opts, "id3v2_version", "3", 0) < 0) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  const int rc = avformat_write_header(out.get(), &opts);
  av_dict_free(&opts);
  if (rc < 0) {
    hush_set_error(media_failure(rc, msg::cannot_write_media_file));
    return -1;
  }
  packet_ptr pkt(av_packet_alloc());
  if (!pkt) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  int32_t got;
  while ((got = next_audio_packet(in, pkt.get())) > 0) {
    const double share = read_share(in, *pkt);
    pkt->stream_index = 0;
    pkt->pos = -1;
    av_packet_rescale_ts(pkt.get(), ist.time_base, ost->time_base);
    end_at_discard_padding(pkt.get(), muxer, *ost);
    const int written = av_interleaved_write_frame(out.get(), pkt.get());
    if (written < 0) {
      hush_set_error(media_failure(written, msg::cannot_write_media_file));
      return -1;
    }
    if (meter.at(share) != 0) return -1;
  }
  if (got < 0) return -1;
  return finish_output(out);
}

} // namespace hush
