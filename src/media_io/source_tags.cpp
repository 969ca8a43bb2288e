// What an output takes from its recording besides the audio: the tags of the file and of its audio
// stream, and its pictures, each written the way the output's container keeps them.
#include "media_io/media_write.h"

#include "base/base.h"
#include "base/messages.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/base64.h>
}

namespace {

bool is(const char *muxer, const char *name) { return std::strcmp(muxer, name) == 0; }

bool ogg_like(const char *muxer) { return is(muxer, "ogg") || is(muxer, "opus"); }

// The image codecs every container here names with a MIME type.
const char *mime_of(AVCodecID id) {
  switch (id) {
  case AV_CODEC_ID_MJPEG: return "image/jpeg";
  case AV_CODEC_ID_PNG: return "image/png";
  case AV_CODEC_ID_GIF: return "image/gif";
  case AV_CODEC_ID_BMP: return "image/bmp";
  default: return nullptr;
  }
}

// The ID3v2 and FLAC picture types, by the names FFmpeg's demuxers give them as a picture
// stream's "comment".
const char *const kPictureTypes[] = {"Other",
                                     "32x32 pixels 'file icon'",
                                     "Other file icon",
                                     "Cover (front)",
                                     "Cover (back)",
                                     "Leaflet page",
                                     "Media (e.g. label side of CD)",
                                     "Lead artist/lead performer/soloist",
                                     "Artist/performer",
                                     "Conductor",
                                     "Band/Orchestra",
                                     "Composer",
                                     "Lyricist/text writer",
                                     "Recording Location",
                                     "During recording",
                                     "During performance",
                                     "Movie/video screen capture",
                                     "A bright coloured fish",
                                     "Illustration",
                                     "Band/artist logotype",
                                     "Publisher/Studio logotype"};

uint32_t picture_type(const AVStream &st) {
  const AVDictionaryEntry *e = av_dict_get(st.metadata, "comment", nullptr, 0);
  if (e == nullptr) return 3; // a picture of unknown type is the front cover, as players take it
  for (uint32_t i = 0; i < sizeof kPictureTypes / sizeof kPictureTypes[0]; ++i)
    if (av_strcasecmp(e->value, kPictureTypes[i]) == 0) return i;
  return 0;
}

void put32(std::string &out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 4);
}

// A FLAC picture block (without its block header), as a METADATA_BLOCK_PICTURE comment holds it.
std::string flac_picture(const AVStream &st) {
  const AVPacket &pic = st.attached_pic;
  const char *mime = mime_of(st.codecpar->codec_id);
  const AVDictionaryEntry *title = av_dict_get(st.metadata, "title", nullptr, 0);
  const char *description = title != nullptr ? title->value : "";
  std::string out;
  put32(out, picture_type(st));
  put32(out, static_cast<uint32_t>(std::strlen(mime)));
  out += mime;
  put32(out, static_cast<uint32_t>(std::strlen(description)));
  out += description;
  put32(out, static_cast<uint32_t>(st.codecpar->width));
  put32(out, static_cast<uint32_t>(st.codecpar->height));
  put32(out, 24); // bits per pixel, as FFmpeg's FLAC muxer gives them
  put32(out, 0);  // colours of an indexed picture: none
  put32(out, static_cast<uint32_t>(pic.size));
  out.append(reinterpret_cast<const char *>(pic.data), static_cast<size_t>(pic.size));
  return out;
}

// Copies from into *to, the chapter marks a recording carries as comments left out (the marks
// are replaced or, in a chapter file, belong to the whole recording).
bool copy_tags(const AVDictionary *from, AVDictionary **to, int flags) {
  const AVDictionaryEntry *e = nullptr;
  while ((e = av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    if (av_strncasecmp(e->key, "CHAPTER", 7) == 0) continue;
    if (av_dict_set(to, e->key, e->value, flags) < 0) return false;
  }
  return true;
}

std::string extension_of(const char *path) {
  const char *dot = std::strrchr(path, '.');
  std::string ext = dot != nullptr ? dot : "";
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

} // namespace

namespace hush {

std::vector<int> picture_streams(const media_input &in) {
  std::vector<int> out;
  for (unsigned i = 0; i < in.format->nb_streams; ++i) {
    const AVStream &st = *in.format->streams[i];
    // Timed thumbnails are an MP4 file's chapter pictures, which go with its old marks.
    if ((st.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 ||
        (st.disposition & AV_DISPOSITION_TIMED_THUMBNAILS) != 0 || st.attached_pic.size <= 0)
      continue;
    out.push_back(static_cast<int>(i));
  }
  return out;
}

picture_way picture_way_of(const char *muxer, const AVStream &picture) {
  const AVCodecID id = picture.codecpar->codec_id;
  if (mime_of(id) == nullptr) return picture_way::none;
  if (is(muxer, "mp3") || is(muxer, "flac")) return picture_way::stream;
  // An MP4 cover is JPEG, PNG or BMP.
  if (is(muxer, "ipod") || is(muxer, "mp4") || is(muxer, "mov"))
    return id == AV_CODEC_ID_GIF ? picture_way::none : picture_way::stream;
  if (ogg_like(muxer)) return picture_way::comment;
  if (is(muxer, "matroska")) return picture_way::attachment;
  return picture_way::none;
}

bool copy_source_tags(const media_input &in, const char *muxer, AVFormatContext *out,
                      AVStream *audio) {
  const AVStream &ist = *in.stream();
  if (!copy_tags(in.format->metadata, &out->metadata, 0) ||
      !copy_tags(ist.metadata, &audio->metadata, 0))
    return false;
  if (ogg_like(muxer))
    return copy_tags(in.format->metadata, &audio->metadata, AV_DICT_DONT_OVERWRITE);
  if (is(muxer, "flac") || is(muxer, "mp3") || is(muxer, "ipod") || is(muxer, "wav"))
    return copy_tags(ist.metadata, &out->metadata, AV_DICT_DONT_OVERWRITE);
  return true;
}

bool set_file_tag(const char *muxer, AVFormatContext *out, AVStream *audio, const char *key,
                  const char *value) {
  AVDictionary **tags = ogg_like(muxer) ? &audio->metadata : &out->metadata;
  return av_dict_set(tags, key, value, 0) >= 0;
}

bool add_picture(const media_input &in, int picture, const char *muxer, AVFormatContext *out,
                 AVStream *audio, int *index) {
  const AVStream &pic = *in.format->streams[picture];
  *index = -1;
  switch (picture_way_of(muxer, pic)) {
  case picture_way::none: return true;
  case picture_way::comment: {
    const std::string block = flac_picture(pic);
    std::string text(AV_BASE64_SIZE(block.size()), '\0');
    if (av_base64_encode(&text[0], static_cast<int>(text.size()),
                         reinterpret_cast<const uint8_t *>(block.data()),
                         static_cast<int>(block.size())) == nullptr)
      return false;
    text.resize(std::strlen(text.c_str()));
    // Several pictures are several comments of the same name, which a dictionary keeps apart.
    return av_dict_set(&audio->metadata, "METADATA_BLOCK_PICTURE", text.c_str(),
                       AV_DICT_MULTIKEY) >= 0;
  }
  case picture_way::attachment: {
    AVStream *st = avformat_new_stream(out, nullptr);
    if (st == nullptr) return false;
    st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    st->codecpar->codec_id = pic.codecpar->codec_id;
    st->codecpar->extradata = static_cast<uint8_t *>(
        av_mallocz(static_cast<size_t>(pic.attached_pic.size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (st->codecpar->extradata == nullptr) return false;
    std::memcpy(st->codecpar->extradata, pic.attached_pic.data,
                static_cast<size_t>(pic.attached_pic.size));
    st->codecpar->extradata_size = pic.attached_pic.size;
    if (!copy_tags(pic.metadata, &st->metadata, 0)) return false;
    const std::string name =
        std::string("cover") + (pic.codecpar->codec_id == AV_CODEC_ID_PNG ? ".png" : ".jpg");
    if (av_dict_set(&st->metadata, "filename", name.c_str(), AV_DICT_DONT_OVERWRITE) < 0 ||
        av_dict_set(&st->metadata, "mimetype", mime_of(pic.codecpar->codec_id),
                    AV_DICT_DONT_OVERWRITE) < 0)
      return false;
    return true;
  }
  case picture_way::stream: break;
  }
  AVStream *st = avformat_new_stream(out, nullptr);
  // A picture of no stated type (an MP4 file's covr) is the front cover, as players take it.
  if (st == nullptr || avcodec_parameters_copy(st->codecpar, pic.codecpar) < 0 ||
      !copy_tags(pic.metadata, &st->metadata, 0) ||
      av_dict_set(&st->metadata, "comment", kPictureTypes[3], AV_DICT_DONT_OVERWRITE) < 0)
    return false;
  st->codecpar->codec_tag = 0;
  st->disposition = AV_DISPOSITION_ATTACHED_PIC;
  st->time_base = pic.time_base;
  *index = st->index;
  return true;
}

int32_t write_picture(const media_input &in, int picture, AVFormatContext *out, int index) {
  packet_ptr pkt(av_packet_clone(&in.format->streams[picture]->attached_pic));
  if (!pkt) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  pkt->stream_index = index;
  pkt->pos = -1;
  pkt->pts = pkt->dts = AV_NOPTS_VALUE;
  if (av_interleaved_write_frame(out, pkt.get()) < 0) {
    hush_set_error(msg::cannot_write_media_file);
    return -1;
  }
  return 0;
}

int32_t write_id3_tag(AVFormatContext *out, const id3_tag &tag) {
  const std::string bytes = id3_tag_bytes(tag);
  avio_write(out->pb, reinterpret_cast<const unsigned char *>(bytes.data()),
             static_cast<int>(bytes.size()));
  if (out->pb->error < 0) {
    hush_set_error(msg::cannot_write_media_file);
    return -1;
  }
  return 0;
}

bool copies_id3(const chapter_extras *extras, const char *muxer) {
  return extras != nullptr && extras->id3.version != 0 && is(muxer, "mp3");
}

int32_t tag_chapter_file(const chapter_extras *extras, const char *muxer, const std::string &path,
                         AVFormatContext *out) {
  if (extras == nullptr) return 0;
  const std::vector<std::string> &paths = *extras->paths;
  const size_t k = static_cast<size_t>(std::find(paths.begin(), paths.end(), path) - paths.begin());
  AVStream *audio = out->streams[0];
  const std::string track = std::to_string(k + 1) + "/" + std::to_string(paths.size());
  const std::string title =
      k < extras->titles.size() ? extras->titles[k] : "Chapter " + std::to_string(k + 1);
  if (copies_id3(extras, muxer)) {
    // The recording's frames but its marks, title, number and length, which are the whole's.
    id3_tag tag;
    tag.version = extras->id3.version;
    tag.frames.push_back(id3_text_frame("TIT2", title, tag.version));
    tag.frames.push_back(id3_text_frame("TRCK", track, tag.version));
    for (const id3_frame &f : extras->id3.frames)
      if (!is_id3_mark(f) && f.id != "TIT2" && f.id != "TRCK" && f.id != "TLEN")
        tag.frames.push_back(f);
    return write_id3_tag(out, tag);
  }
  bool ok = copy_source_tags(*extras->in, muxer, out, audio);
  // A chapter file is a track of its own: the recording's title and number are the whole's.
  ok = ok && set_file_tag(muxer, out, audio, "title", title.c_str()) &&
       set_file_tag(muxer, out, audio, "track", track.c_str());
  // The stream's own title would stand beside the file's in some containers.
  ok = ok &&
       av_dict_set(&audio->metadata, "title", ogg_like(muxer) ? title.c_str() : nullptr, 0) >= 0;
  int index = -1;
  for (int p : picture_streams(*extras->in))
    ok = ok && add_picture(*extras->in, p, muxer, out, audio, &index);
  if (!ok) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  return 0;
}

int32_t write_chapter_pictures(const chapter_extras *extras, AVFormatContext *out) {
  // Copied ID3 frames hold the pictures themselves.
  if (extras == nullptr || copies_id3(extras, out->oformat->name)) return 0;
  // The picture streams follow the audio stream, in the input's order.
  int index = 1;
  for (int p : picture_streams(*extras->in)) {
    if (picture_way_of(out->oformat->name, *extras->in->format->streams[p]) != picture_way::stream)
      continue;
    if (write_picture(*extras->in, p, out, index++) != 0) return -1;
  }
  return 0;
}

bool brand_option(const char *muxer, const std::string &path, AVDictionary **opts) {
  if (!is(muxer, "ipod") || extension_of(path.c_str()) != ".m4b") return true;
  return av_dict_set(opts, "brand", "M4B ", 0) >= 0;
}

} // namespace hush
