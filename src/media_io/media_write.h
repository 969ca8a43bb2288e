// Writing media: chapter files cut from a recording, and copies of it with chapter marks. Shared by
// the writers and the entry points; not part of the public interface.
#ifndef HUSH_MEDIA_WRITE_H
#define HUSH_MEDIA_WRITE_H

#include "media_io/media_open.h"

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace hush {

/* A chapter in seconds of the recording, as the report gives it. */
struct chapter_span {
  float t0;
  float t1;
};

struct chapter_extras;

/* How chapter files are made from one input. */
struct split_plan {
  enum class method {
    packets, // lossy packets copied as they are, cut at packet boundaries in the pauses
    pcm,     // PCM data copied as it is, cut at the exact sample
    samples  // decoded and encoded again with a lossless codec, cut at the exact sample
  };
  method how = method::packets;
  const char *muxer = nullptr;                       // the container's short name
  const char *extension = nullptr;                   // of every chapter file, without the dot
  AVCodecID codec = AV_CODEC_ID_NONE;                // the codec the files hold
  AVSampleFormat sample_format = AV_SAMPLE_FMT_NONE; // what the encoder takes (samples only)
  int bits = 0; // bits of each sample the encoder keeps (samples only)
  // The recording's tags and pictures and each file's title and number; none when null.
  const chapter_extras *extras = nullptr;
};

/* The plan for splitting in into format ("copy", "wav" or "flac"; NULL is "copy"). source_path
   picks .m4b over .m4a for AAC and ALAC. Fails with "unknown output format", "codec cannot be
   copied" or "unsupported sample format" set. */
int32_t plan_split(const media_input &in, const char *format, const char *source_path,
                   split_plan *out);

/* The writing part's progress: done is the share of the input passed, 0 to 1. Returns -1 with the
   message set when the host cancelled. */
struct write_meter {
  virtual int32_t at(double done) = 0;

protected:
  ~write_meter() = default;
};

/* Writes chapter k of chapters to paths[k], in one pass over in from its start, by the plan's
   method. The files are whole when it returns 0; on -1 (message set) they may be partial. */
int32_t copy_chapter_packets(media_input &in, const std::vector<chapter_span> &chapters,
                             const split_plan &plan, const std::vector<std::string> &paths,
                             write_meter &meter);
int32_t slice_chapter_pcm(media_input &in, const std::vector<chapter_span> &chapters,
                          const split_plan &plan, const std::vector<std::string> &paths,
                          write_meter &meter);
int32_t cut_chapter_samples(media_input &in, const std::vector<chapter_span> &chapters,
                            const split_plan &plan, const std::vector<std::string> &paths,
                            write_meter &meter);

/* A chapter mark: its start and end in seconds and its title (UTF-8). */
struct chapter_mark {
  double start;
  double end;
  std::string title;
};

/* The marks of chapters in a recording lasting duration seconds: the first from 0, each next one
   from its chapter's start, each ending where the next begins and the last at the end. titles
   holds one title per line (CR LF accepted); missing or empty lines give "Chapter N". */
std::vector<chapter_mark> marks_for(const std::vector<chapter_span> &chapters, double duration,
                                    const char *titles);

/* The container of a marked copy at out_path for the codec of in: its muxer, chosen by the file
   name's extension. Fails with "unsupported output container" or "output container cannot hold
   the codec" set. */
int32_t plan_marks(const media_input &in, const char *out_path, const char **muxer);

/* The streams of in that a marked copy in muxer's container keeps, in the input's order, the audio
   stream among them: all but the old chapter tracks. A stream the container cannot hold fails
   with "output container cannot hold a stream of the recording" and the stream named, unless
   drop leaves it out. */
int32_t plan_mark_streams(const media_input &in, const char *muxer, bool drop,
                          std::vector<int> *keep);

/* Copies every packet of the streams keep of in to path in the muxer's container, with the
   recording's tags and pictures, and the marks as its chapters (a WAV file's as cue points with
   labels). out_path's name gives an .m4b file the M4B brand. */
int32_t write_marked_copy(media_input &in, const char *muxer, const std::vector<int> &keep,
                          const std::vector<chapter_mark> &marks, const std::string &path,
                          write_meter &meter);

/* The attached-picture streams of in that hold a picture (ID3 APIC, MP4 covr, FLAC PICTURE, Ogg
   METADATA_BLOCK_PICTURE, Matroska image attachments), in the input's order. */
std::vector<int> picture_streams(const media_input &in);

/* How a container keeps a picture: an attached-picture stream (MP3, MP4, FLAC), a
   METADATA_BLOCK_PICTURE comment of the audio stream (Ogg), an attachment (Matroska), or not at
   all. */
enum class picture_way { stream, comment, attachment, none };
picture_way picture_way_of(const char *muxer, const AVStream &picture);

/* Gives out, whose audio stream is audio, the recording's tags: the file's and its audio stream's,
   the file's merged into the stream's for Ogg, whose muxer writes the streams' alone, and the
   stream's into the file's for the containers that write the file's alone. Chapter marks a
   recording carries as comments are left out. False when memory ran out. */
bool copy_source_tags(const media_input &in, const char *muxer, AVFormatContext *out,
                      AVStream *audio);
/* Sets a tag where muxer's container writes it (see copy_source_tags). */
bool set_file_tag(const char *muxer, AVFormatContext *out, AVStream *audio, const char *key,
                  const char *value);

/* Adds picture stream `picture` of in to out as the container keeps it; *index is the output
   stream made for it, or -1 when it went into the audio stream's tags or the container keeps
   none. False when memory ran out. */
bool add_picture(const media_input &in, int picture, const char *muxer, AVFormatContext *out,
                 AVStream *audio, int *index);
/* Writes picture stream `picture`'s packet of in as output stream index, after the header. */
int32_t write_picture(const media_input &in, int picture, AVFormatContext *out, int index);

/* An ID3v2.3 or 2.4 tag's frames as stored: the frame's name, its flags and its body. */
struct id3_frame {
  std::string id;
  uint16_t flags = 0;
  std::string body;
};
struct id3_tag {
  int version = 0; // 3 or 4; 0 when there is none to copy
  std::vector<id3_frame> frames;
};
/* The tag at the start of an MP3 file read by name; false (and version 0) when there is none, or
   one this does not copy (version 2.2, unsynchronised as a whole), which FFmpeg's tags then
   carry. */
bool read_id3_tag(const media_input &in, id3_tag *out);
/* A text frame (TIT2, TRCK ...) of the tag's version. */
id3_frame id3_text_frame(const char *id, const std::string &text, int version);
/* The marks as a CTOC frame "toc" over CHAP frames "ch0", "ch1" ... with TIT2 titles. */
std::vector<id3_frame> id3_chapter_frames(const std::vector<chapter_mark> &marks, int version);
/* The tag in version 2.3, which players read most widely: its UTF-8 text as UTF-16, a year in
   TYER. False, leaving it as it is, when a frame has no 2.3 equivalent (2.4's own frames, dates
   past the year, lists of values, frame flags 2.3 lacks). */
bool id3_to_v23(id3_tag *tag);
/* The whole tag: its header and frames. */
std::string id3_tag_bytes(const id3_tag &tag);
/* Whether f holds chapter marks (CHAP, CTOC), which a copy replaces. */
inline bool is_id3_mark(const id3_frame &f) { return f.id == "CHAP" || f.id == "CTOC"; }

/* What every chapter file takes from its recording besides its audio: the recording's tags and
   pictures, and its own title (titles[k]) and track number (k + 1 of the number of paths). An MP3
   recording's ID3v2 frames are copied as they are, when id3 holds them. */
struct chapter_extras {
  const media_input *in = nullptr;
  const std::vector<std::string> *paths = nullptr;
  std::vector<std::string> titles;
  id3_tag id3;
  std::vector<std::string> flac_comments; // a FLAC recording's comments, KEY=value, as stored
};
/* The Vorbis comments (KEY=value) of a FLAC file read by name, as stored; false when in is none. */
bool read_flac_comments(const media_input &in, std::vector<std::string> *out);
/* Rewrites the comments of the FLAC file open as fd, as its muxer wrote them, to be source's
   but the marks and pictures, followed by the muxer's own marks (or, in a chapter file, source's
   but its title and number, followed by the file's own), in the room of the padding after them.
   A file without that room is left as it is. False when reading or writing failed. */
bool rewrite_flac_comments(int fd, const std::vector<std::string> &source, bool chapter_file);
/* Writes the tag before the header of an MP3 output whose muxer writes none; "cannot write
   output media file" on failure. */
int32_t write_id3_tag(AVFormatContext *out, const id3_tag &tag);
/* Whether a chapter file in muxer's container gets the recording's ID3 frames as they are (and
   its muxer then writes no tag of its own). */
bool copies_id3(const chapter_extras *extras, const char *muxer);
/* Before the header of the chapter file at path, whose audio stream is out's first: its tags and
   the streams of its pictures. */
int32_t tag_chapter_file(const chapter_extras *extras, const char *muxer, const std::string &path,
                         AVFormatContext *out);
/* After its header: the pictures' packets. */
int32_t write_chapter_pictures(const chapter_extras *extras, AVFormatContext *out);

/* Header options for muxer writing path: the M4B brand for an .m4b name. False when memory ran
   out. */
bool brand_option(const char *muxer, const std::string &path, AVDictionary **opts);

/* Opens the muxer for path, a file already made (a temporary name): the context, owned, with its
   output open. Fails with "cannot create output media file" set. */
struct format_output_closer {
  void operator()(AVFormatContext *c) const;
};
using format_output = std::unique_ptr<AVFormatContext, format_output_closer>;
int32_t open_output(const char *muxer, const std::string &path, format_output *out);
/* Writes the header of out, made for muxer, whose audio data takes about data_bytes; a WAV file
   whose data may not fit its 32-bit sizes is written so that it becomes RF64 if it must. Fails
   with "cannot write output media file" set. */
int32_t write_header(format_output &out, const char *muxer, int64_t data_bytes);
/* Writes the trailer and closes the output; "cannot write output media file" on failure. edit,
   when given, finishes the file from what it holds, on a descriptor open for reading and writing,
   before it is closed; false from it is a failure. */
int32_t finish_output(format_output &out, const std::function<bool(int fd)> &edit = nullptr);
/* The ilst items of the tags FFmpeg's MP4 muxer does not write: sort names as iTunes' sort atoms,
   any other tag as a freeform "----" atom of com.apple.iTunes. */
std::string mp4_extra_items(const AVDictionary *tags);
/* Adds items to the ilst of the MP4 file open as fd, whose last box is its moov (made where
   missing); a file of another layout is left as it is. False when reading or writing failed. */
bool add_mp4_items(int fd, const std::string &items);
/* finish_output for a WAV file, with chunks (whole RIFF chunks) after its data chunk and the RIFF
   size grown to hold them. A file past the 4 GiB that the RIFF size counts gets none. */
int32_t finish_wav_output(format_output &out, const std::string &chunks);

/* Shortens pkt, already in out's time base, by the frames its side data drops at its end (the
   encoder's padding after the last sample, which Matroska keeps beside the packet), for an Ogg
   output, which ends a stream where its last packet ends and keeps no such side data. */
void end_at_discard_padding(AVPacket *pkt, const char *muxer, const AVStream &out);

/* Reads the next packet of in's audio stream into pkt: 1, or 0 at the end of the input. A read
   error ends the input there, as it ends the analysis; memory that ran out fails with -1 and
   "out of memory" set. */
int32_t next_audio_packet(media_input &in, AVPacket *pkt);

/* The share of in read so far, from the packet's position or time; 0 to 1. */
double read_share(const media_input &in, const AVPacket &pkt);

} // namespace hush

#endif // HUSH_MEDIA_WRITE_H
