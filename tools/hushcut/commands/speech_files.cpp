/*
 * Cuts a recording into one WAV file per chapter with a chapters.json beside them, and also makes
 * a manifest of chapter files and replaces single files. write_speech_chapters analyses the input,
 * then reads each chapter's frames through one reader into temporary files held by a staged
 * object. Nothing gets its final name until every file is written and closed; an earlier return
 * lets the staged destructor remove the temporaries. replace_file uses the same staging for one
 * file, while manifest_text builds text from a report and writes nothing.
 */
#include "commands/speech_files.h"

#include "render/formats.h"
#include "support/interrupt.h"

#include <hushcut.h>

#include <yyjson.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace hushcut_tool {
namespace {

// Samples per second, used both in the WAV header and to turn chapter times into reader frames;
// the two must agree or files play at the wrong speed.
constexpr int32_t kRate = 16000;

// These deleters give each pointer back to the library that allocated it, on every return path.
struct doc_freer {
  void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};
struct mut_doc_freer {
  void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};
struct reader_closer {
  void operator()(hushcut_reader *r) const { hushcut_reader_close(r); }
};
struct string_freer {
  void operator()(char *s) const { hushcut_free_string(s); }
};

// A 16-bit code as the library's WAV export gives it: clamped, scaled by 32767 in single
// precision, rounded to nearest; NaN as silence.
int16_t pcm16(float x) {
  // NaN is the one value unequal to itself. It must be caught here, since it would pass both range
  // tests below and have no defined integer value.
  if (x != x) return 0;
  // Full scale is 32767 on both sides, so -1.0 gives -32767 and -32768 is not produced. 0.5 scales
  // to 16383.5, which lrint takes to the even 16384 in the default rounding mode.
  const float v = x > 1.0f ? 32767.0f : x < -1.0f ? -32767.0f : 32767.0f * x;
  return static_cast<int16_t>(std::lrint(v));
}

// WAV fields are little-endian; writing byte by byte gives that order whatever the machine's own.
void put16(std::string &s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void put32(std::string &s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xFFFF));
  put16(s, static_cast<uint16_t>(v >> 16));
}

// The header is 44 bytes whatever the sample count, which lets write_chapter overwrite it in
// place. The RIFF size leaves out its first 8 bytes, hence 36 plus the data: 16000 samples are
// 32000 bytes of data and a RIFF size of 32036.
std::string wav_header(uint32_t samples) {
  std::string h = "RIFF";
  put32(h, 36 + samples * 2);
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, 1); // PCM
  put16(h, 1); // mono
  put32(h, kRate);
  put32(h, kRate * 2);
  put16(h, 2);
  put16(h, 16);
  h += "data";
  put32(h, samples * 2);
  return h;
}

// The frame where a time falls, as the WAV export cuts: floor for a start, ceil for an end, in
// single precision.
int64_t frame_at(double t, bool end) {
  // A start of 0.50003 s falls at 8000.48 and gives frame 8000; the same time as an end gives
  // 8001, so a partly covered frame is kept at both edges. The end is exclusive.
  const float at = end ? std::ceil(static_cast<float>(kRate) * static_cast<float>(t))
                       : std::floor(static_cast<float>(t) * static_cast<float>(kRate));
  // Negative times and NaN both fail the comparison and become frame 0.
  return at > 0.0f ? static_cast<int64_t>(at) : 0;
}

bool write_all(int fd, const std::string &data) {
  // write may take just part of the data, so the loop goes on from where it stopped, and a call
  // broken off by a signal is repeated.
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Files written under temporary names, renamed together at the end or removed.
class staged {
public:
  // Removes what was not committed; after a successful commit the list is empty and nothing is
  // unlinked.
  ~staged() {
    for (const auto &f : files_)
      unlink(f.first.c_str());
  }
  // A new temporary file for final; its descriptor, or -1 with errno set. A folder of the final
  // name is refused at once, before anything is renamed over another name.
  int add(const std::string &dir, const std::string &name) {
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    // The temporary lies in the target's own folder because rename cannot cross file systems.
    // mkstemp fills in the X characters, so it needs a writable, null-terminated buffer.
    std::string temp = dir + "/." + name + ".part-XXXXXX";
    std::vector<char> buf(temp.begin(), temp.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) return -1;
    // A new file's mode as any other: 0666 less the umask.
    const mode_t mask = umask(0);
    // The umask can be read only by setting it, so the old value is put back at once. mkstemp
    // makes files private to their owner; with a umask of 022 the file ends up as 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    files_.emplace_back(buf.data(), dir + "/" + name);
    return fd;
  }
  // Renames in the order the files were added and stops at the first failure. The list is then
  // kept, so the destructor removes the remaining temporaries; files already renamed stay under
  // their final names. Descriptors should be closed by now.
  bool commit(std::string &subject, std::string &error) {
    for (const auto &f : files_)
      if (rename(f.first.c_str(), f.second.c_str()) != 0) {
        subject = f.second;
        error = std::strerror(errno);
        return false;
      }
    files_.clear();
    return true;
  }

private:
  std::vector<std::pair<std::string, std::string>> files_; // temporary, final
};

// Writes one chapter's samples from the reader into fd, as a WAV file.
// Writes one chapter's samples from the reader into fd, as a WAV file: its data as it is read,
// then the header with the sizes.
bool write_chapter(hushcut_reader *r, int64_t first, int64_t last, int fd, bool &library_failed,
                   std::string &error) {
  // With library_failed set, the reason is the library's own last error and the error text is left
  // alone.
  if (hushcut_reader_seek(r, first) < 0) {
    library_failed = true;
    return false;
  }
  auto failed = [&error]() {
    error = std::string("cannot write output wav: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
  };
  // A header with zero sizes holds the first 44 bytes, as the true sizes are known only after
  // reading.
  if (!write_all(fd, wav_header(0))) return failed();
  std::string data;
  std::vector<float> block(65536);
  uint64_t samples = 0;
  for (int64_t at = first; at < last;) {
    // The last block is cut to what remains: 100000 frames are read as 65536 and then 34464.
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(block.size()), last - at);
    const int64_t got = hushcut_reader_read(r, block.data(), want);
    if (got < 0) {
      library_failed = true;
      return false;
    }
    data.clear();
    for (int64_t i = 0; i < got; ++i)
      put16(data, static_cast<uint16_t>(pcm16(block[static_cast<size_t>(i)])));
    if (!write_all(fd, data)) return failed();
    samples += static_cast<uint64_t>(got);
    at += got;
    // This also ends the loop when nothing is read, which would otherwise repeat for ever if the
    // chapter's end lies past the recording's.
    if (got < want) break; // the end of the recording
  }
  // Both size fields are 32-bit: at the limit of 2147483611 samples the RIFF size is 4294967258,
  // which still fits.
  if (samples > UINT32_MAX / 2 - 36) {
    error = "cannot write output wav: the chapter is too long for a WAV file";
    return false;
  }
  const std::string header = wav_header(static_cast<uint32_t>(samples));
  if (pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
    return failed();
  return true;
}

} // namespace

// Returns the number of chapters written, or -1. On failure either library_failed is set or error
// holds the text, with subject naming the file concerned; an interrupt seen between chapters or
// before the commit returns -1 with neither.
int32_t write_speech_chapters(const std::string &input, const std::string &options,
                              const std::string &out_dir, hushcut_progress_cb progress,
                              void *user_data, bool &library_failed, std::string &subject,
                              std::string &error) {
  library_failed = false;
  subject = input;
  std::unique_ptr<char, string_freer> report(
      hushcut_analyze_media(input.c_str(), options.c_str(), progress, user_data));
  // A build without the media libraries analyses a WAV file alone, as the media analysis would.
  if (!report && hushcut_last_error_code() == HUSHCUT_E_NOT_BUILT)
    report.reset(hushcut_analyze_progress(input.c_str(), options.c_str(), progress, user_data));
  if (!report) {
    library_failed = true;
    return -1;
  }
  std::unique_ptr<yyjson_doc, doc_freer> doc(
      yyjson_read(report.get(), std::strlen(report.get()), 0));
  // yyjson's getters pass a null along, so the array test below covers an unparsable report as
  // well as a missing member.
  yyjson_val *chapters = yyjson_obj_get(doc ? yyjson_doc_get_root(doc.get()) : nullptr, "chapters");
  if (!yyjson_is_arr(chapters)) {
    error = "analysis report unreadable";
    return -1;
  }
  // Opened before the folder is made, so a recording the reader refuses leaves no new folder
  // behind.
  std::unique_ptr<hushcut_reader, reader_closer> reader(hushcut_reader_open(input.c_str()));
  if (!reader) {
    library_failed = true;
    return -1;
  }
  subject = out_dir;
  struct stat st;
  // Creating first and examining EEXIST afterwards accepts an existing folder; stat follows links,
  // so a link to a folder will do.
  if (mkdir(out_dir.c_str(), 0777) != 0) {
    const int e = errno;
    if (e != EEXIST) {
      error = std::string("cannot create out_dir: ") + std::strerror(e);
      return -1;
    }
    if (stat(out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = "out_dir exists but is not a directory";
      return -1;
    }
  }
  staged files;
  size_t i, n;
  yyjson_val *c;
  int64_t k = 0;
  yyjson_arr_foreach(chapters, i, n, c) {
    if (interrupted()) return -1;
    const std::string name = chapter_file_name(++k, "wav");
    subject = out_dir + "/" + name;
    const int fd = files.add(out_dir, name);
    if (fd < 0) {
      error = std::string("cannot create output wav: ") + std::strerror(errno);
      return -1;
    }
    const double t0 = yyjson_get_num(yyjson_obj_get(c, "t0"));
    const double t1 = yyjson_get_num(yyjson_obj_get(c, "t1"));
    const int64_t first = frame_at(t0, false), last = frame_at(t1, true);
    // Cleared so that a failure which sets no errno is reported as EIO, not as some older error.
    errno = 0;
    // An end before the start is raised to it, which gives a WAV file with no samples.
    const bool ok =
        write_chapter(reader.get(), first, last < first ? first : last, fd, library_failed, error);
    // The file is closed whether or not the writing succeeded, but a close error is reported only
    // if nothing failed earlier, so the first cause is kept.
    if (close(fd) != 0 && ok) {
      error = std::string("cannot write output wav: ") + std::strerror(errno);
      return -1;
    }
    if (!ok) return -1;
  }
  // Added last and so renamed last: it takes its final name after the chapter files it describes.
  // The report is stored exactly as the library wrote it.
  subject = out_dir + "/chapters.json";
  const int fd = files.add(out_dir, "chapters.json");
  const bool wrote = fd >= 0 && write_all(fd, report.get());
  if (fd < 0 || close(fd) != 0 || !wrote) {
    error = std::string("cannot write chapters.json: ") + std::strerror(errno != 0 ? errno : EIO);
    return -1;
  }
  // The last point where an interrupt is heeded; the renames then run without a check between
  // them.
  if (interrupted()) return -1;
  if (!files.commit(subject, error)) {
    error = std::string(subject.size() > 5 && subject.compare(subject.size() - 5, 5, ".json") == 0
                            ? "cannot write chapters.json: "
                            : "cannot write output wav: ") +
            error;
    return -1;
  }
  return static_cast<int32_t>(k);
}

// Gives one JSON object per line for each chapter, in report order, numbered from 1 like the
// chapter files. The folder must exist, since realpath resolves it to an absolute path. Use out
// only when true is returned: a failure midway leaves the earlier lines in it.
bool manifest_text(const std::string &report_json, const std::string &out_dir,
                   const std::string &ext, std::string &out, std::string &error) {
  std::unique_ptr<yyjson_doc, doc_freer> doc(
      yyjson_read(report_json.c_str(), report_json.size(), 0));
  yyjson_val *chapters = yyjson_obj_get(doc ? yyjson_doc_get_root(doc.get()) : nullptr, "chapters");
  std::unique_ptr<char, decltype(&std::free)> real(realpath(out_dir.c_str(), nullptr), std::free);
  if (!yyjson_is_arr(chapters) || !real) {
    error = !real ? out_dir + ": " + std::strerror(errno) : "the analysis report is unreadable";
    return false;
  }
  out.clear();
  size_t i, n;
  yyjson_val *c;
  int64_t k = 0;
  yyjson_arr_foreach(chapters, i, n, c) {
    std::unique_ptr<yyjson_mut_doc, mut_doc_freer> line(yyjson_mut_doc_new(nullptr));
    yyjson_mut_val *o = line ? yyjson_mut_obj(line.get()) : nullptr;
    if (o == nullptr) {
      error = "out of memory";
      return false;
    }
    yyjson_mut_doc_set_root(line.get(), o);
    const std::string path = std::string(real.get()) + "/" + chapter_file_name(++k, ext);
    // A chapter without this member counts as not forced, whereas a missing t0, t1 or dur makes
    // its copy null, fails the chain below and ends the manifest with an error.
    yyjson_val *forced = yyjson_obj_get(c, "forced");
    // The times copied as the report writes them, to the last digit.
    bool ok = yyjson_mut_obj_add_strcpy(line.get(), o, "path", path.c_str()) &&
              yyjson_mut_obj_add_val(line.get(), o, "start",
                                     yyjson_val_mut_copy(line.get(), yyjson_obj_get(c, "t0"))) &&
              yyjson_mut_obj_add_val(line.get(), o, "end",
                                     yyjson_val_mut_copy(line.get(), yyjson_obj_get(c, "t1"))) &&
              yyjson_mut_obj_add_val(line.get(), o, "duration",
                                     yyjson_val_mut_copy(line.get(), yyjson_obj_get(c, "dur"))) &&
              yyjson_mut_obj_add_bool(line.get(), o, "forced", yyjson_is_true(forced));
    char *text = ok ? yyjson_mut_write(line.get(), 0, nullptr) : nullptr;
    if (text == nullptr) {
      error = "the analysis report is unreadable";
      return false;
    }
    out += text;
    out += '\n';
    std::free(text);
  }
  return true;
}

// Returns an empty string on success, else the system's reason. The old file stays untouched until
// the new one is complete. A bare name is placed in "."; "/x" gives an empty folder, which joins
// back to "/x".
std::string replace_file(const std::string &path, const std::string &text) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  staged file;
  const int fd = file.add(dir, name);
  if (fd < 0) return std::strerror(errno);
  errno = 0;
  const bool wrote = write_all(fd, text);
  // Saved before close, which may overwrite errno and hide why the write failed.
  const int saved = errno;
  if (close(fd) != 0 || !wrote) return std::strerror(saved != 0 ? saved : EIO);
  std::string subject, error;
  return file.commit(subject, error) ? std::string() : error;
}

} // namespace hushcut_tool
