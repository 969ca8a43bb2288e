// Writing media: chapter files cut from a recording, and copies of it with chapter marks. Shared by
// the writers and the entry points; not part of the public interface.
#ifndef HUSH_MEDIA_WRITE_H
#define HUSH_MEDIA_WRITE_H

#include "media_io/media_open.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace hush {

/* A chapter in seconds of the recording, as the report gives it. */
struct chapter_span {
  float t0;
  float t1;
};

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

/* Copies every packet of the audio stream of in to path in the muxer's container, with the marks
   as its chapters. */
int32_t write_marked_copy(media_input &in, const char *muxer,
                          const std::vector<chapter_mark> &marks, const std::string &path,
                          write_meter &meter);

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
/* Writes the trailer and closes the output; "cannot write output media file" on failure. */
int32_t finish_output(format_output &out);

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
