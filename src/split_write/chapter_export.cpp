// The chapter export: one PCM16 WAV file per chapter, cut from the decoded input, and the report
// as chapters.json, in an output directory made if missing.
#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "split_write/split_write.h"
#include "wav_io/wav_io.h"

#include "base/atomic_output.h"
#include "base/messages.h"
#include "split_write/chapter_pieces.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

using hush::heap_ptr;

namespace {

// Sample index of a cut position, clamped to [0, n] before conversion so that no time, however
// extreme, converts out of range.
int32_t cut_index(float pos, int32_t n) {
  const double d = static_cast<double>(pos);
  if (!(d > 0.0)) return 0;
  if (d >= static_cast<double>(n)) return n;
  return static_cast<int32_t>(d);
}

// The frames of a chapter's file: from the floor of its start to the ceiling of its end.
hush::frame_range chapter_frames(const hush_chapter &c, float rate, int32_t n_frames) {
  const float start_pos = std::floor(c.t0 * rate);
  const float end_pos = std::ceil(rate * c.t1);
  const int32_t start = cut_index(start_pos, n_frames);
  const int32_t end = cut_index(end_pos, n_frames);
  return hush::frame_range{start, end < start ? start : end};
}

// Whether path names the file that f reads, through any link.
bool same_file(std::FILE *f, const char *path) {
  struct stat a, b;
  return fstat(fileno(f), &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Every frame of the file, decoded into one block.
heap_ptr<float> decode_all(hush::wav_source &src, unsigned char *raw, size_t block) {
  heap_ptr<float> all(static_cast<float *>(std::malloc(sizeof(float) * (src.frames + 1))));
  if (!all) {
    hush_set_error(hush::msg::out_of_memory);
    return all;
  }
  const hush::isa set = hush::best_isa();
  for (uint32_t pos = 0; pos < src.frames;) {
    const size_t n = src.frames - pos < block ? src.frames - pos : block;
    if (hush::wav_read_frames(src, pos, n, raw) != 0) return nullptr;
    hush::decode_mix(src.kind, raw, n, src.channels, all.get() + pos, set);
    pos += static_cast<uint32_t>(n);
  }
  return all;
}

// The samples of a chapter file, decoded from the WAV file as the chapter is written: the same
// values as the reader's decoded block, without holding it.
class chapter_reader final : public hush::pcm16_source {
public:
  chapter_reader(hush::wav_source &src, unsigned char *raw, float *decoded, size_t block)
      : src_(src), raw_(raw), decoded_(decoded), block_(block) {}

  void seek(int32_t frame) { next_ = static_cast<uint32_t>(frame); }

  const int16_t *fill(int16_t *block, size_t n) override {
    for (int16_t *codes = block; n > 0;) {
      const size_t take = n < block_ ? n : block_;
      if (hush::wav_read_frames(src_, next_, take, raw_) != 0) return nullptr;
      hush::decode_mix(src_.kind, raw_, take, src_.channels, decoded_, set_);
      hush::pcm16_encode(decoded_, take, codes, set_);
      next_ += static_cast<uint32_t>(take);
      codes += take;
      n -= take;
    }
    return block;
  }

private:
  hush::wav_source &src_;
  unsigned char *raw_;
  float *decoded_;
  size_t block_;
  hush::isa set_ = hush::best_isa();
  uint32_t next_ = 0;
};

} // namespace

namespace hush {

int32_t write_chapters(const char *wav_path, const options *opts, const char *out_dir) {
  if (opts == nullptr || out_dir == nullptr || wav_path == nullptr) {
    hush_set_error(hush::msg::null_export_argument);
    return -1;
  }
  // "chapters.json" is the longest name formed (ch_10000.wav is shorter), so a directory that fits
  // it fits every name; a shortened path could name another file.
  char path[1024];
  const int json_len = std::snprintf(path, sizeof path, "%s/chapters.json", out_dir);
  if (json_len < 0 || json_len >= static_cast<int>(sizeof path)) {
    hush_set_error(hush::msg::out_dir_too_long);
    return -1;
  }
  if (hush::make_out_dir(out_dir) != 0) return -1;

  hush::wav_source src;
  if (hush::wav_open(wav_path, &src) != 0) return -1;
  hush::file_analysis found;
  if (hush::analyze_source(src, opts, nullptr, &found) != 0) return -1;
  const int32_t n_chapters = found.n_chapters;
  const hush_chapter *chapters = found.chapters.get();
  const float rate = static_cast<float>(src.sample_rate);
  const int32_t n_frames = static_cast<int32_t>(src.frames);
  // The report is made before any file is written, so that a report that cannot be made (a
  // chapter level that is not finite) leaves no chapter files behind.
  const float duration_s = static_cast<float>(n_frames) / rate;
  heap_ptr<char> report(hush::build_report(src.sample_rate, chapters, n_chapters, duration_s,
                                           found.removed_s, &found.notes));
  if (!report) return -1;

  // Chapter files go out in writes of 256 KiB, which file systems take much faster than small
  // ones; the frames come in from the input in blocks of about 128 KiB.
  constexpr size_t kCodes = 131072;
  const size_t block = hush::block_frames(src.frame_bytes(), 32768);
  heap_ptr<unsigned char> raw(static_cast<unsigned char *>(std::malloc(block * src.frame_bytes())));
  heap_ptr<float> decoded(static_cast<float *>(std::malloc(block * sizeof(float))));
  heap_ptr<int16_t> codes(static_cast<int16_t *>(std::malloc(kCodes * sizeof(int16_t))));
  if (n_chapters > 0 && (!raw || !decoded || !codes)) {
    hush_set_error(hush::msg::out_of_memory);
    return -1;
  }
  // The chapter files are decoded from the input as they are written, unless one of them is the
  // input itself (a chapter file split again into its own directory): replacing it would lose
  // frames still to be read, so then all of them are decoded first.
  heap_ptr<float> all;
  for (int32_t k = 1; k <= n_chapters && !all; ++k) {
    std::snprintf(path, sizeof path, "%s/ch_%03d.wav", out_dir, static_cast<int>(k));
    if (same_file(src.file.get(), path) && !(all = decode_all(src, raw.get(), block))) return -1;
  }
  chapter_reader reader(src, raw.get(), decoded.get(), block);
  // With threads, workers make the next pieces of the files while this thread writes; the files
  // are still made and written one after another here, so they and any failure are one thread's.
  hush::chapter_pieces ahead;
  const int32_t workers = hush::worker_count(opts);
  bool threaded = false;
  if (!all && workers > 1) {
    std::vector<hush::frame_range> files;
    try {
      for (int32_t k = 0; k < n_chapters; ++k)
        files.push_back(chapter_frames(chapters[k], rate, n_frames));
      threaded = ahead.start(src, files, kCodes, workers);
    } catch (const std::bad_alloc &) {
    }
  }
  hush::pcm16_source &source = threaded ? static_cast<hush::pcm16_source &>(ahead) : reader;
  // Each file replaces its name as soon as it is written, one after another as ever; one whose
  // writing failed part-way (a full disk) too, as a file written in place would be left. It is
  // made fresh and renamed into place, so that a link of its name is replaced, never followed.
  hush::staged_files staged;
  std::string temp;
  char name[32];
  for (int32_t k = 1; k <= n_chapters; ++k) {
    const hush::frame_range cut = chapter_frames(chapters[k - 1], rate, n_frames);
    std::snprintf(name, sizeof name, "ch_%03d.wav", static_cast<int>(k));
    if (staged.add(out_dir, name, &temp, hush::msg::cannot_create_wav) != 0) return -1;
    int32_t written;
    if (all) {
      written = hush_wav_write_pcm16(temp.c_str(), all.get() + cut.first, cut.end - cut.first,
                                     src.sample_rate);
    } else {
      if (!threaded) reader.seek(cut.first);
      written = hush::write_pcm16(temp.c_str(), cut.end - cut.first, src.sample_rate, source,
                                  codes.get(), kCodes);
    }
    if (written != 0 && std::strcmp(hushcut_last_error(), hush::msg::cannot_write_wav) != 0)
      return -1;
    if (staged.commit(hush::msg::cannot_create_wav) != 0 || written != 0) return -1;
  }

  if (staged.add(out_dir, "chapters.json", &temp, hush::msg::cannot_write_report) != 0) return -1;
  const bool reported = hush::write_staged_text(temp, report.get());
  if (staged.commit(hush::msg::cannot_write_report) != 0 || !reported) {
    hush_set_error(hush::msg::cannot_write_report);
    return -1;
  }
  return n_chapters;
}

} // namespace hush

extern "C" {

int32_t hush_write_chapters_impl(const char *wav_path, const hush_opts *opts, const char *out_dir) {
  // The host's record holds the six options alone; the others keep their defaults.
  hush::options all;
  if (opts != nullptr) all = hush::options_from(*opts);
  return hush::write_chapters(wav_path, opts != nullptr ? &all : nullptr, out_dir);
}

} // extern "C"
