/*
 * hushcut: finds the silences in a speech recording and divides it into chapters.
 *
 * All analysis runs at 16000 samples per second: the input is mixed to mono, resampled by linear
 * interpolation, measured as a level envelope of 20 ms frames every 10 ms, and cut into chapters by
 * a threshold with hysteresis, a minimum silence, a minimum chapter length, padding, merging and an
 * optional maximum length.
 *
 * Threads: every function may be called from any number of threads at once, except that one
 * stream is used by one thread at a time. With the option "threads" at 1 (the default) the library
 * starts no threads; with another value a call starts its workers and joins every one of them
 * before it returns, whether it succeeds, fails or is cancelled, so none outlives the call. The
 * progress callback and the last-error text stay on the calling thread. The library shares no
 * lock between calls and keeps no state except each thread's last-error text and the streams the
 * host holds.
 *
 * Options: every analysis takes an optional JSON object text (NULL or "" means all defaults) with
 * the keys "threshold_db" (-40.0), "min_silence_s" (0.8), "min_chapter_s" (5.0), "padding_s"
 * (0.25), "max_chapter_s" (0.0: never cut) and, for hushcut_analyze_pcm only, "sample_rate"
 * (16000). Unknown keys and values that are not numbers are ignored; a text that is not JSON, or
 * whose top level is not an object, fails the call.
 *
 * "threads" (1) is how many threads one call may use, the calling one included: 0 means one for
 * each core the process may run on, and at most 64 are used. hushcut_analyze,
 * hushcut_analyze_progress, hushcut_write_chapters and the media functions on a WAV file the exact
 * reader opens cut the file into spans that are read, mixed, resampled and measured side by side,
 * and hushcut_write_chapters has the samples of its chapter files made ahead while the calling
 * thread writes them one after another. The media functions on any other regular file whose
 * codec is FLAC, PCM, MP3 or Vorbis decode it in segments on the workers, each segment led in by
 * a few packets before it so that its samples are those of a decode from the start (a worker holds
 * about 8 MiB, however small the packets); AAC, Opus and other codecs, standard input and pipes are
 * decoded on the calling thread, and a recording one of whose segments has damaged data or changes
 * format is decoded again from its start on the calling thread. "loudness" true measures on the
 * threads too (see there), hushcut_analyze_pcm's included. In every case the chapters, the report,
 * the chapter files, the messages and the progress calls are exactly those of one thread. The
 * streams and the readers always work on the calling thread alone. The key is not a chapter
 * option's: its presence adds nothing to the report.
 *
 * Chapter options, all off by default; with none of their keys present the chapters and the
 * report are exactly those of the keys above. Switches take true or false; a value of another
 * type, or a number out of its range, is ignored (the option keeps its default) while the key
 * still counts as present:
 *   "threshold_auto"   the threshold from the recording's own levels: 35% of the way in dB from
 *                      the noise floor up to the speech level (below). When the speech lies less
 *                      than 20 dB above the floor (a loud noise bed), it is at most 1 dB above
 *                      the floor plus 1.5 times the noise's spread below the floor (the floor
 *                      less the 2nd percentile of the levels), so that a steady bed's threshold
 *                      stays under the quiet syllables. When floor and speech lie less than 10 dB
 *                      apart (no pauses, or no speech) "threshold_db" is used instead and the
 *                      report says why in "threshold_fallback".
 *   "steady_pauses"    a pause ends a run of speech once "min_silence_s" (or "min_pause_s") of
 *                      frames in a row stay below the entry level (threshold + 6 dB) and at least
 *                      half of them below the threshold, so noise flickering around the threshold
 *                      still makes a pause; a dip shorter than that never splits a run. A frame
 *                      above the entry level counts as speech only when the mean power of the
 *                      50 ms around it is above too (for a run's first frame: the 50 ms from it
 *                      on), so a lone noise peak neither starts a run nor holds a pause open. The
 *                      pause starts at its first frame less than 2 dB above the threshold.
 *   "min_pause_s"      (seconds, at least 0) the shortest pause that splits, whatever the padding:
 *                      padding then reaches at most to the middle of a pause, so chapters never
 *                      merge, and "min_silence_s" is not used.
 *   "keep_short"       a run of speech shorter than "min_chapter_s" joins the neighbour across the
 *                      shorter pause (the earlier one on a tie) instead of being dropped; a lone
 *                      one is a chapter of its own.
 *   "chapters"         (a whole number, at least 1) book-like chapters: boundaries only at the
 *                      N - 1 longest pauses between runs (all of them when there are fewer), the
 *                      runs between joined with their pauses. Padding reaches at most to the
 *                      middle of a pause.
 *   "target_chapter_s" (seconds, above 0; ignored with "chapters") the same with the boundaries
 *                      that bring the chapters nearest this length: the least sum of squared
 *                      differences between each chapter's speech (first run's start to last
 *                      run's end) and the target, a chapter never reaching back past twice it.
 *   "longer_pauses_first" with "target_chapter_s", the pauses between runs fall into groups, each
 *                      of whose shortest is at least 1.4 times the next group's longest. The
 *                      groups, the longest first, are boundaries whole while the chapters they
 *                      make average at least a third of the target (the first run's start to the
 *                      last run's end, shared out); in the first group that would cut finer, the
 *                      target chooses among its pauses alone, as above, the boundaries taken so
 *                      far kept. Pauses shorter than that group's are never boundaries.
 *   "head_room_s", "tail_room_s" (seconds, at least 0) room tone in place of "padding_s" (which
 *                      stands in for the one not given): each chapter starts head_room_s before
 *                      its speech and ends tail_room_s after it, within the recording. A pause
 *                      shorter than both is shared in proportion to them, so neighbours meet, and
 *                      the report gives the count of those in "shared_pauses". Chapters never
 *                      merge (as with "min_pause_s"). Tiled, a boundary lies head_room_s before
 *                      the speech after it and the rest of the pause goes to the chapter before.
 *   "contiguous"       the chapters tile the recording: the first starts at 0, the last ends at
 *                      the end, two neighbours meet in the middle of the pause between their
 *                      padded ends, and "silences_removed_s" is 0. Short runs are kept as with
 *                      "keep_short". No speech gives no chapters.
 *   "cut_at_pauses"    with "max_chapter_s", a longer chapter is cut into the fewest pieces that
 *                      fit, each cut in the middle of the longest (then quietest) stretch of at
 *                      least 50 ms below the threshold among the places that keep every piece,
 *                      padding included, within the limit. Where there is none, the cut goes to
 *                      the quietest 10 ms frame and both pieces beside it carry "forced": true.
 *                      Each piece gets its own "peak_db".
 *   "fill_chapters"    with "max_chapter_s": the chapters (long ones first cut as above, or at
 *                      fixed steps without "cut_at_pauses") join into pieces filled towards the
 *                      limit. Each piece ends in the longest pause, in 10 ms frames (then the
 *                      quietest, then the latest), among those that leave it at least two thirds
 *                      of "max_chapter_s" (or "min_chapter_s" if more) and, where any does, the
 *                      rest of the recording at least "min_chapter_s"; where no pause does, in
 *                      the last that fits. A cut inside speech from "cut_at_pauses" counts as
 *                      the shallowest pause, and the pieces beside it carry "forced": true.
 *                      Tiled ("contiguous"), a cut lies in the middle of its pause between the
 *                      padded ends (at the head room with room tone), later where the chapter
 *                      after it would not fit the next piece otherwise; untiled, a piece is a
 *                      run of whole chapters and the pauses between pieces are left out. Every
 *                      piece is within the limit as its times read back to the nearest 16 kHz
 *                      sample; each has its own "peak_db". Without "max_chapter_s" nothing
 *                      changes.
 *   "quiet_cuts"       with "fill_chapters" and "contiguous", without room tone: a cut goes to
 *                      the latest 10 ms frame centre of its pause whose level, the mean over the
 *                      81 frames around it, lies within 1 dB of the lowest such mean in the part
 *                      of the pause within the piece's reach, keeping 0.2 s (at most two fifths
 *                      of the pause between the padded ends) before the chapter after it; the
 *                      middle where no frame does. A pause that the reach clips counts only as
 *                      long as the part within it. Under noise the end of speech fades into the
 *                      floor long before the pause starts, while the next onset stays sharp.
 *   "noise_tracking"   the runs of speech are found against a floor that follows the noise in
 *                      place of the threshold and its hysteresis: the level smoothed over the
 *                      110 ms around each frame (mean power), the floor the lowest of that within
 *                      2 s either way, speech where it stands a margin above that floor (35% of
 *                      the spread from the floor's median to the 90th percentile of the smoothed
 *                      level, at least twice the excess over the floor that a fifth of the frames
 *                      stay under, at least 3 dB), runs shorter than 80 ms dropped; each run's
 *                      ends then move out while the 210 ms level stays half the margin (at least
 *                      1.5 dB) above its own floor. Runs closer than "min_pause_s", when given,
 *                      join; without it, as by default. "threshold_db" and "threshold_auto" are
 *                      not used; the report's "threshold_db" is the floor's median plus the
 *                      margin, "noise_floor_db" that median, "speech_db" that 90th percentile.
 *   "pause_auto"       without "min_pause_s": the shortest pause that splits is chosen from the
 *                      gaps of 0.5 to 3 s between the runs of speech (found with pauses of 0.5 s
 *                      or more): 1.5 times their median, within 1.3 to 2 s; 1.3 s when there are
 *                      fewer than twelve or their median is over 1.5 s. It is then used as
 *                      "min_pause_s" and the report gives it as "pause_s".
 *   "pause_share"      (0 to 0.5, larger values taken as 0.5; default 0) with "min_pause_s" or
 *                      "pause_auto": each chapter beside a pause is padded into at least this
 *                      share of it, the padding still never past the pause's middle; the first
 *                      chapter's start and the last one's end take "padding_s" alone.
 *   "noise_entry"      with "threshold_auto", where the speech level (90th percentile) is less
 *                      than 20 dB above the noise floor (10th percentile) and the threshold was
 *                      measured: speech enters (and a frame keeps a pause from closing) 0.9
 *                      times the noise's spread (the floor minus the 2nd percentile) above the
 *                      threshold, within 3.5 to 6 dB, in place of 6 dB. Under a loud bed the
 *                      6 dB entry lies within a few dB of the speech level, so that soft speech
 *                      counts as pause; a babble whose bursts reach far above its floor keeps
 *                      nearly 6 dB.
 *   "speech_band"      the runs of speech, the measured levels (of "threshold_auto" or
 *                      "noise_tracking") and the cuts of "cut_at_pauses" come from a second
 *                      envelope of the same frames, the 16 kHz signal through a second-order
 *                      Butterworth high-pass at 200 Hz, each 10 ms half of a frame filtered from
 *                      the 10 ms before it (from the signal's start when nearer); a fixed
 *                      "threshold_db" stays one of the whole signal. The chapters' "peak_db" and
 *                      hushcut_analyze_envelope (unless "envelope_band") stay those of the level
 *                      envelope.
 * The steps run in this order: threshold, runs of speech, short runs, book-like joining, padding
 * (and, without "min_pause_s" and book-like chapters, merging as by default), tiling, cutting.
 *
 * Loudness, off by default and never a chapter option (the chapters stay the same):
 *   "loudness"         true adds the loudness of the recording and of each chapter to the report
 *                      (below), by ITU-R BS.1770 and EBU R128 as libebur128 measures it on the
 *                      decoded frames at the recording's own rate and channels (not the mono mix):
 *                      K-weighted, the channels weighted as libebur128 maps them (left, right,
 *                      centre; the fourth, LFE, left out; then left and right surround, 1.41 each),
 *                      gated integrated loudness over 400 ms blocks every 100 ms, the loudness
 *                      range (EBU Tech 3342: the 10th to 95th percentile of the 3 s short-term
 *                      loudness every 100 ms, gated), true peak (4x oversampled below 96 kHz) and
 *                      sample peak. A chapter is measured over its own frames,
 *                      floor(t0 * rate) to ceil(t1 * rate) (those hushcut_write_chapters and
 *                      hushcut_split_media cut), as if it were a recording of its own. The figures
 *                      agree with FFmpeg's ebur128 filter within about 0.1 LU and 0.1 dB; its true
 *                      peak, taken at 192 kHz, can read up to about 0.15 dB higher on content with
 *                      much energy near the top of the band.
 *                      Cost: the figures need the frames once for the recording and once more
 *                      for the chapters, read again from a WAV file after the analysis (a media
 *                      file is decoded again). libebur128 measures about 7 minutes of 44.1 kHz
 *                      stereo per second on one core (the true peak's oversampling is most of
 *                      it), so "threads" (0 for one per core) pays: every span is measured in
 *                      pieces of a minute, each piece after the first led in by a second that
 *                      settles the filters, on that many threads, the calling thread one of them;
 *                      the pieces do not depend on the thread count, nor do the figures. A media
 *                      file's pieces are shared out in slices, each worker decoding the file from
 *                      its start up to its slice's end. Progress: the measurement reports 96 to
 *                      99 at stage "detect", from the calling thread, and a cancellation stops
 *                      every worker.
 *                      Streams and standard input cannot be read again for their chapters and
 *                      refuse the option; hushcut_write_chapters leaves loudness out of its
 *                      chapters.json (hushcut_split_media's, made by hushcut_analyze_media, has
 *                      it). A library built without libebur128 (the CMake option
 *                      HUSHCUT_LOUDNESS off, as the aarch64 cross build) refuses "loudness": true
 *                      in every analysis with "built without loudness support".
 *
 * Marked copies, never the analysis:
 *   "drop_streams"     true lets hushcut_mark_media leave out the streams (video, subtitles,
 *                      pictures) that the output's container cannot hold, instead of failing
 *                      with "output container cannot hold a stream of the recording".
 *
 * Pictures, never the analysis:
 *   "envelope_band"    true makes hushcut_analyze_envelope give the bins of the speech band's
 *                      envelope in place of the level envelope where the measured levels come
 *                      from that band ("speech_band" with "threshold_auto" or "noise_tracking"),
 *                      so that the report's "threshold_db", "noise_floor_db" and "speech_db" are
 *                      levels of the envelope drawn; otherwise it changes nothing. No report,
 *                      and no other function, changes with it.
 *
 * Report: the analyses return a compact JSON text owned by the caller, released with
 * hushcut_free_string:
 *   {"sample_rate":44100,"duration_s":30.0,"silences_removed_s":2.299999237060547,
 *    "chapters":[{"i":1,"t0":0.30000001192092896,"t1":12.5,"dur":12.199999809265137,
 *                 "peak_db":-3.5}, ...]}
 * Times are seconds, levels dB relative to full scale. When any chapter option's key is present,
 * four members follow "silences_removed_s", always finite: "threshold_db" (the threshold the
 * chapters were found with), "noise_floor_db" and "speech_db" (the levels below which 10% and 90%
 * of the frames lie, frames of digital silence at or under -90 dB left out; with under a second
 * of frames left, both are their median, or -120 when none is left), "longest_pause_s" (the
 * longest pause between two runs of speech as the threshold found them, 0 with fewer than two
 * runs; with "noise_tracking" the levels and runs of that key); then, with "pause_auto",
 * "pause_s" (the shortest pause that split, seconds); then, when "threshold_auto" could not be
 * used, "threshold_fallback": "no pauses" or
 * "no speech". A chapter cut inside speech by
 * "cut_at_pauses" (or a piece of "fill_chapters" beside such a cut) has "forced": true after its
 * "peak_db"; others have no such member.
 * With "loudness": true, the member "loudness" comes next, just before "chapters", and each chapter
 * ends with one of its own (without "channels"):
 *   "loudness":{"channels":2,"integrated_lufs":-16.02,"range_lu":4.2,"true_peak_dbtp":-1.1,
 *               "sample_peak_db":-1.3,"rms_db":-19.5}
 * "channels" is the recording's channel count; "integrated_lufs" in LUFS, "range_lu" in LU,
 * "true_peak_dbtp" in dBTP and "sample_peak_db" in dBFS, the highest of the channels; "rms_db" the
 * root mean square of every sample of every channel in dBFS. Each is rounded to two decimals, and
 * one that is not finite is null: silence has null loudness, peaks and RMS and a range of 0; under
 * 400 ms the loudness is null, and under 3 s the range is 0. Without the option the report has no
 * such member and is byte for byte what it was.
 *
 * Errors: a failing call returns NULL (or -1) and leaves one fixed English message in the calling
 * thread's last-error text, read with hushcut_last_error. Each function below lists the exact
 * messages it can leave; the groups that several share are:
 *
 *   Options messages (the options text):
 *     "invalid options JSON"            the text is not JSON
 *     "options must be a JSON object"   its top level is not an object
 *
 *   Loudness messages ("loudness": true only):
 *     "built without loudness support"  the library was built without libebur128
 *     "loudness cannot be measured at this sample rate or channel count"
 *                                       rates under 4000 Hz (where the K-weighting
 *                                       filter has no room below half the rate) or
 *                                       above 2822400 Hz,
 *                                       more than 64 channels
 *
 *   WAV messages (opening and checking a WAV file, in the order of the checks):
 *     "cannot open wav file"            missing, unreadable, or a directory
 *     "seek failed"
 *     "file too small for WAV"          under 44 bytes
 *     "wav exceeds 2GB limit"           over 2^31 bytes
 *     "not a RIFF/WAVE file"
 *     "bad fmt chunk"                   a fmt chunk under 16 bytes
 *     "fmt read fail", "fmt skip fail"  a fmt chunk cut short by the end of the file
 *     "data chunk too large"            a data chunk claiming over 2^31 bytes
 *     "data read fail"                  a data chunk reaching past the end of the file, or a
 *                                       read of it that fails
 *     "missing fmt or data chunk"
 *     "invalid channel/sample rate"     no channels, or a rate of 0 or above 2147483647
 *     "unsupported WAV format"          a format tag other than 1 (integer PCM), 3 (float) and
 *                                       0xFFFE (extensible), or an extensible header whose
 *                                       sub-format is a standard one other than those two
 *     "unsupported bit depth"           other than 8, 16, 24 or 32 bits
 *     "invalid frame size"              more than 2147483647 frames
 *
 *   Analysis messages (finding the chapters):
 *     "invalid resample args"           no samples to analyse (a WAV file without one whole
 *                                       frame fails so)
 *     "resampled length exceeds 2147483647 samples"
 *                                       the input at 16 kHz would be longer than that (a long
 *                                       input at a very low rate)
 *     "out of memory"
 *     "chapter count exceeds 10000"     at most 10000 chapters are ever made
 *     "json alloc failed"               the report could not be built
 *     "json write failed"               the report could not be written: a chapter level that
 *                                       is not finite (input samples that are infinite)
 *
 * Error codes: with each message the calling thread also gets a code, read with
 * hushcut_last_error_code, for a program to act on without reading the text. The codes are
 * coarse: several messages share one, and a message never changes its code. The values (enum
 * hushcut_error_code below) never change once published; later versions may add codes, so a
 * host treats one it does not know as HUSHCUT_E_FAILED. A listed text followed by a colon, a
 * space and a reason (added at run time) has the listed text's code. Every message, by code:
 *
 *   HUSHCUT_E_ARGUMENT (2): an argument of the call is NULL, negative or out of range
 *     "NULL wav path", "NULL out_dir", "NULL pcm", "negative n_samples",
 *     "sample_rate must be at least 1", "channels must be at least 1", "NULL stream",
 *     "NULL frames", "negative n_frames", "unknown sample_format", "NULL reader", "NULL out",
 *     "negative n", "negative sample", "n_points must be at least 1", "NULL min_db or max_db",
 *     "invalid wav write args", "invalid detect args", "NULL argument to write_chapters",
 *     "NULL media path", "NULL out_path", "unknown output format"
 *   HUSHCUT_E_OPTIONS (3): the options text
 *     "invalid options JSON", "options must be a JSON object", "invalid chapters_json",
 *     "invalid titles"
 *   HUSHCUT_E_STATE (4): the call comes at the wrong point of a stream's life
 *     "stream already finished", "no level frame yet"
 *   HUSHCUT_E_OPEN (5): the input cannot be opened (missing, unreadable, a directory, or for
 *   media files not a container that is read)
 *     "cannot open wav file", "cannot open media file"
 *   HUSHCUT_E_FORMAT (6): the input is no recording, a malformed one, or one without audio
 *     "file too small for WAV", "not a RIFF/WAVE file", "bad fmt chunk", "fmt read fail",
 *     "fmt skip fail", "data read fail", "missing fmt or data chunk",
 *     "invalid channel/sample rate", "invalid resample args", "json write failed",
 *     "no audio stream", "not a recording", "no audio decoded"
 *   HUSHCUT_E_UNSUPPORTED (7): a well-formed input or request the library does not serve
 *     "unsupported WAV format", "unsupported bit depth",
 *     "standard input cannot be read by a reader", "only a regular file can be read by a reader",
 *     "loudness cannot be measured at this sample rate or channel count",
 *     "loudness needs the recording itself: a stream cannot measure its chapters",
 *     "loudness needs a file: standard input cannot be read again for its chapters",
 *     "unsupported codec", "sample rate or channel count changed mid-stream",
 *     "codec cannot be copied", "unsupported sample format", "unsupported output container",
 *     "output container cannot hold the codec",
 *     "output container cannot hold a stream of the recording",
 *     "standard input cannot be split or marked",
 *     "only a regular file can be split or marked", "cannot encode media",
 *     "chained stream (recordings one after another) cannot be copied: use format \"wav\" or
 *     \"flac\"",
 *     "chained stream (recordings one after another) cannot be marked: split it with format
 *     \"wav\" or \"flac\""
 *   HUSHCUT_E_IO (8): reading or writing a file or folder failed
 *     "seek failed", "cannot create output wav", "cannot write output wav",
 *     "cannot create out_dir", "out_dir exists but is not a directory",
 *     "cannot write chapters.json", "cannot create output media file",
 *     "cannot write output media file"
 *   HUSHCUT_E_LIMIT (9): a size past what the library handles
 *     "wav exceeds 2GB limit", "data chunk too large", "invalid frame size",
 *     "resampled length exceeds 2147483647 samples", "chapter count exceeds 10000",
 *     "out_dir path too long"
 *   HUSHCUT_E_MEMORY (10): memory ran out
 *     "out of memory", "json alloc failed", "analysis report unreadable"
 *   HUSHCUT_E_CANCELLED (11): the progress callback returned non-zero
 *     "cancelled"
 *   HUSHCUT_E_NOT_BUILT (12): the library was built without the part the call needs
 *     "built without loudness support", "built without media support"
 *   HUSHCUT_E_FAILED (1): any other failure (a text not listed here, such as the internal
 *   failure an exported function reports if something it did not foresee stops it)
 *   HUSHCUT_OK (0): no failure: the last-error text is empty
 */
#ifndef HUSHCUT_H
#define HUSHCUT_H

#include <stdint.h>

#if defined(HUSHCUT_BUILDING) && defined(__GNUC__)
#define HUSHCUT_API __attribute__((visibility("default")))
#else
#define HUSHCUT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Progress callback of hushcut_analyze_progress. It runs on the thread that called the analysis,
 * inside that call. percent runs from 0 to 100 and never falls; stage is "read", "resample",
 * "detect" or "done", a constant text owned by the library. One analysis calls it at most 104
 * times, apart from the media functions' repeats of the last report while an input opens (see
 * hushcut_analyze_media). Return 0 to go on; any other value cancels the analysis, which then
 * fails with "cancelled".
 */
typedef int32_t (*hushcut_progress_cb)(int32_t percent, const char *stage, void *user_data);

/* The library's version, e.g. "1.1.0". A constant text; never release it. Sets no message. */
HUSHCUT_API const char *hushcut_version(void);

/*
 * The message of the last failure on the calling thread, or "" when the last analysis or export
 * on this thread succeeded (or none ran yet). Never NULL. Each thread has its own text: it stays
 * as it is until the next analysis or export on that thread, which clears or replaces it; the
 * stream and reader functions count as analyses (hushcut_version, hushcut_last_error,
 * hushcut_free_string, hushcut_stream_free and hushcut_reader_close leave it alone). The pointer
 * belongs to the library; never release it. It stays valid until the thread ends.
 */
HUSHCUT_API const char *hushcut_last_error(void);

/* The codes of hushcut_last_error_code; see "Error codes" above. The values never change. */
enum hushcut_error_code {
  HUSHCUT_OK = 0,            /* no failure */
  HUSHCUT_E_FAILED = 1,      /* any failure without a code of its own */
  HUSHCUT_E_ARGUMENT = 2,    /* an argument is NULL, negative or out of range */
  HUSHCUT_E_OPTIONS = 3,     /* the options text is not a JSON object */
  HUSHCUT_E_STATE = 4,       /* a stream call at the wrong point (finished, no frame yet) */
  HUSHCUT_E_OPEN = 5,        /* the input cannot be opened */
  HUSHCUT_E_FORMAT = 6,      /* the input is no recording, or a malformed one */
  HUSHCUT_E_UNSUPPORTED = 7, /* an input or request the library does not serve */
  HUSHCUT_E_IO = 8,          /* reading or writing a file or folder failed */
  HUSHCUT_E_LIMIT = 9,       /* a size past the library's limits */
  HUSHCUT_E_MEMORY = 10,     /* out of memory */
  HUSHCUT_E_CANCELLED = 11,  /* the progress callback cancelled the call */
  HUSHCUT_E_NOT_BUILT = 12   /* the library was built without the part the call needs */
};

/*
 * The code of the calling thread's last-error text: HUSHCUT_OK exactly when hushcut_last_error
 * gives "", otherwise one of enum hushcut_error_code for that message. It is kept beside the text
 * and follows its rules: per thread, set and cleared with it by the same calls, left alone by
 * the same ones (this function, too, leaves both alone). A code this header does not name (from
 * a later library) counts as HUSHCUT_E_FAILED.
 */
HUSHCUT_API int32_t hushcut_last_error_code(void);

/* Releases a report text returned by an analysis. NULL does nothing. Sets no message. */
HUSHCUT_API void hushcut_free_string(char *s);

/*
 * Every option key the analyses read, as the library reads it: a compact JSON text owned by the
 * caller (hushcut_free_string), the same on every call of one build. Hosts, tools and bindings
 * can check their own option names, defaults and limits against it. The shape, one member of
 * "options" for each key in the order of the notes above:
 *   {"options":[{"key":"threshold_db","type":"number","default":-40.0,
 *                "min":null,"min_inclusive":false,"below_min":null,
 *                "max":null,"max_inclusive":false,"above_max":null,
 *                "infinite":true,"chapter":false,"unit":"dBFS","help":"..."}, ...]}
 *   "type"     "number" (any JSON number, kept in single precision), "integer" (any number, its
 *              fraction dropped toward zero before the limits apply), "count" (a whole number;
 *              any other number is ignored) or "boolean" (true or false). A value of another
 *              JSON type is ignored.
 *   "default"  the value without the key, of the key's type; null for an option that is off
 *              until asked for ("chapters", "target_chapter_s", "min_pause_s").
 *   "min", "max"  the limits, null where there is none; "min_inclusive" and "max_inclusive"
 *              whether the limit itself is allowed (false where there is none).
 *   "below_min", "above_max"  what a value past the limit does: "ignored" (the option keeps
 *              its default), "clamped" (it acts as the limit: "threads" above 64 uses 64),
 *              "lowest" (stored as -2147483648, which hushcut_analyze_pcm reads as 16000, as it
 *              does every "sample_rate" below 1); null where there is no limit.
 *   "infinite" a number past the single-precision range becomes an infinity instead of being
 *              ignored.
 *   "chapter"  a chapter option: its key's presence alone adds the levels to the report.
 *   "unit"     "dBFS", "s", "Hz" or "" for none; "help" one line of plain English.
 * Returns NULL when memory runs out, with "out of memory" as the last-error text; on success the
 * last-error text is left as it is.
 */
HUSHCUT_API char *hushcut_options_json(void);

/*
 * Analyses n_samples mono 32-bit float samples (full scale 1.0) held in memory, at the rate
 * given by the option "sample_rate" (below 1 means 16000). pcm may be NULL only when n_samples is
 * 0, which gives a report with no chapters. pcm and opts_json (NULL allowed) are read during the
 * call only. Returns the report text, owned by the caller (hushcut_free_string), or NULL.
 * Messages: "NULL pcm" (pcm NULL and n_samples above 0), "negative n_samples", the options
 * messages, the loudness messages, and the analysis messages except "invalid resample args".
 * With "loudness": true the samples are one channel at that rate.
 */
HUSHCUT_API char *hushcut_analyze_pcm(const float *pcm, int32_t n_samples, const char *opts_json);

/*
 * Analyses a WAV file (RIFF/WAVE; integer PCM of 8, 16, 24 or 32 bits or 32-bit float; any
 * channel count; at most 2^31 bytes). The channels are averaged and the chapters found at 16 kHz;
 * the report gives the file's own sample rate. cb may be NULL (no progress, no cancellation);
 * user_data is passed to cb unchanged. The file is read during the call only. Returns the report
 * text, owned by the caller (hushcut_free_string), or NULL.
 * Messages: "NULL wav path", the options messages, the loudness messages, "cancelled" (cb returned
 * non-zero), the WAV messages and the analysis messages. A WAV file with no whole frame fails with
 * "invalid resample args". With "loudness": true the frames are read again from the file as
 * opened for the analysis (renaming or replacing its path meanwhile changes nothing); a file cut
 * short since fails with "data read fail".
 */
HUSHCUT_API char *hushcut_analyze_progress(const char *wav_path, const char *opts_json,
                                           hushcut_progress_cb cb, void *user_data);

/* hushcut_analyze_progress without a callback: the same messages except "cancelled". */
HUSHCUT_API char *hushcut_analyze(const char *wav_path, const char *opts_json);

/*
 * Splits a WAV file into its chapters: out_dir/ch_001.wav, ch_002.wav, ... (16-bit mono PCM at the
 * file's rate, cut from the decoded audio) and out_dir/chapters.json (the report). out_dir is
 * created if missing (its parent must exist). Existing files of those names are replaced; nothing
 * is ever deleted. out_dir + "/chapters.json" must fit in 1023 bytes. The report is built before
 * any file is written, so a report that cannot be made leaves no chapter file behind. Returns the
 * number of chapters written (0 to 10000), or -1.
 * Messages, in the order of the steps: "NULL wav path", "NULL out_dir", the options messages,
 * "out_dir path too long", "cannot create out_dir", "out_dir exists but is not a directory", the
 * WAV messages, the analysis messages, then "cannot create output wav" or
 * "cannot write output wav" (a chapter file), and "cannot write chapters.json". No progress is
 * reported and nothing can cancel it.
 */
HUSHCUT_API int32_t hushcut_write_chapters(const char *wav_path, const char *opts_json,
                                           const char *out_dir);

/* ---- Streams: samples that the host feeds in pieces ------------------------------------------ */

/* Sample encodings of hushcut_stream_feed: interleaved frames, little-endian as in WAV data. */
#define HUSHCUT_U8 1  /* unsigned 8-bit, 128 is zero */
#define HUSHCUT_S16 2 /* signed 16-bit */
#define HUSHCUT_S24 3 /* signed 24-bit packed in 3 bytes */
#define HUSHCUT_S32 4 /* signed 32-bit */
#define HUSHCUT_F32 5 /* 32-bit float, full scale 1.0 */

/* An analysis fed in pieces; see hushcut_stream_new. */
typedef struct hushcut_stream hushcut_stream;

/*
 * Starts an analysis whose samples the host feeds in pieces of any size with hushcut_stream_feed,
 * for audio whose length is not known in advance (a decoder, a pipe, a recording). The channels
 * are averaged and the chapters found at 16 kHz as for a WAV file: the data chunk of a WAV file
 * fed in any pieces gives a report byte-identical to hushcut_analyze of that file with the same
 * options, duration_s and sample_rate included. The "sample_rate" option is not used here:
 * sample_rate gives the rate (1 to 2147483647), channels the channel count (at least 1), which
 * stay the same for the whole stream. Apart from the level envelope, 4 bytes for every 10 ms of
 * audio, the memory a stream holds does not grow with the input. opts_json (NULL allowed) is read
 * during the call only.
 *
 * Threads: a stream is used by one thread at a time (the calls on one stream may come from
 * different threads one after another); different streams may be used on different threads at
 * once. The messages go to the calling thread's last-error text.
 *
 * Returns the stream, owned by the caller and released with hushcut_stream_free, or NULL.
 * Messages: "sample_rate must be at least 1", "channels must be at least 1", the options
 * messages, "built without loudness support", "loudness needs the recording itself: a stream
 * cannot measure its chapters" ("loudness": true: a stream's frames are not kept for its
 * chapters) and "out of memory".
 */
HUSHCUT_API hushcut_stream *hushcut_stream_new(int32_t sample_rate, int32_t channels,
                                               const char *opts_json);

/*
 * Feeds n_frames frames (each a sample of every channel, interleaved) encoded as sample_format,
 * one of HUSHCUT_U8 to HUSHCUT_F32; the encoding may differ from one feed to the next. frames is
 * read during the call only and may be NULL when n_frames is 0, which feeds nothing. Frame counts
 * are 64-bit; the total may grow until the input at 16 kHz would pass 2147483647 samples (about
 * 37 hours), and the feed that would pass it fails.
 * Returns 0, or -1. A failed feed changes nothing: the frames fed before it still count and the
 * stream can still be fed and finished.
 * Messages, in the order of the checks: "NULL stream", "stream already finished",
 * "negative n_frames", "NULL frames" (frames NULL and n_frames above 0),
 * "unknown sample_format", "resampled length exceeds 2147483647 samples" and "out of memory".
 */
HUSHCUT_API int32_t hushcut_stream_feed(hushcut_stream *s, const void *frames, int64_t n_frames,
                                        int32_t sample_format);

/*
 * Ends the input and returns the report, owned by the caller (hushcut_free_string), or NULL.
 * The stream is finished afterwards whether the call succeeds or fails: it takes no more feeds,
 * and its buffers are released but the level envelope (for hushcut_stream_envelope);
 * hushcut_stream_free still has to release the stream itself.
 * Messages: "NULL stream", "stream already finished", "invalid resample args" (no frame was
 * fed, as for a WAV file without frames), "chapter count exceeds 10000", "out of memory",
 * "json alloc failed" and "json write failed" (infinite samples).
 */
HUSHCUT_API char *hushcut_stream_finish(hushcut_stream *s);

/*
 * The level envelope of what s has been fed, reduced to n_points bins as hushcut_analyze_envelope
 * reduces it: the envelope of the whole input once the stream is finished (finish keeps it; the
 * bins then match hushcut_analyze_envelope's on the same data), and before that of every 20 ms
 * frame whose samples are final (up to a few ms behind the last feed). min_db and max_db are the
 * caller's arrays of n_points floats each, written only on success. The stream is only read: the
 * call may come between feeds, and the same rule of one thread at a time holds.
 * Returns 0, or -1. Messages: "NULL stream", "n_points must be at least 1",
 * "NULL min_db or max_db" and "no level frame yet" (less than 20 ms fed before finish, or a
 * finish that found no frame).
 */
HUSHCUT_API int32_t hushcut_stream_envelope(const hushcut_stream *s, int32_t n_points,
                                            float *min_db, float *max_db);

/* Releases a stream at any point, finished or not. NULL does nothing. Sets no message. */
HUSHCUT_API void hushcut_stream_free(hushcut_stream *s);

/* ---- Media files: any audio file or stream the media libraries read ------------------------- */

/*
 * Media messages (opening and decoding a media file or standard input):
 *   "NULL media path"                 path is NULL
 *   "cannot open media file"          missing or unreadable, a directory, not a container that
 *                                     is read, or a name that would reach another protocol
 *   "no audio stream"                 the file holds no audio (a video without sound)
 *   "unsupported codec"               no decoder for the audio stream's codec
 *   "no audio decoded"                the audio stream gave no sample at all
 *   "sample rate or channel count changed mid-stream"
 *
 * Which inputs are read: a local file, or standard input when path is "-". A path is always a
 * file name (a colon or a "scheme:" in it means nothing special), only containers that hold their
 * audio themselves are read, and lists that name further files or addresses (playlists,
 * concatenation lists) are refused: a path from outside never reaches the network.
 *
 * FFmpeg's libraries print their own messages about damaged input through their global log
 * settings, which the library leaves to the host (av_log_set_level(AV_LOG_QUIET) silences them).
 *
 * A library built without the media libraries (the CMake option HUSHCUT_MEDIA off) still has
 * hushcut_analyze_media, hushcut_split_media and hushcut_mark_media; each fails at once with
 * "built without media support" and touches nothing.
 */

/*
 * Analyses the audio of a media file: any container and codec FFmpeg's libraries decode (MP3,
 * AAC in M4A/M4B/MP4, Opus, Vorbis, FLAC, ALAC, AIFF, WAV of any size including RF64, the sound
 * of a video file, ...), or standard input when path is "-" (a WAV stream of unknown length, a
 * raw MP3, ...). The report is that of hushcut_analyze_progress, at the decoded sample rate and
 * channel count (Opus is always decoded at 48000 Hz); a regular file that hushcut_analyze_progress
 * opens is analysed by it exactly, with its report, messages and progress. Other inputs are
 * decoded on the calling thread, or in segments on the workers that "threads" allows (above);
 * FFmpeg is asked for no threads of its own. The frames are analysed as they come, in memory
 * bounded apart from 4 bytes per 10 ms of audio.
 * Damaged data: packets the decoder refuses are skipped and the analysis goes on with the rest;
 * the report then ends with the member "decode_errors", their count (absent for a clean file).
 * Their time is kept: the report counts silence for what the packets' timestamps leave open after
 * a refusal (at most the refused packets' durations), so its times are the file's own, as its
 * packets, a player's position and the chapter files cut from it count them. A file with nothing
 * refused is analysed as it decodes.
 * A file cut short is analysed up to its cut; so is a file in which 32 MiB in a row give the
 * demuxer no packet (zeros where a recorder left its file unfinished), that run counted among
 * "decode_errors".
 * Limits: what an input costs follows from what it holds. A device (a character or block special
 * file, such as /dev/zero under any name) is not read, and an input whose container only its name
 * or too little of its data suggests (FFmpeg's probe score below 25: a file of zeros named .mp3)
 * fails with "not a recording", as does one whose streams are not found within 32 MiB past
 * FFmpeg's probe size, and an MP4 or QuickTime file (M4A, M4B, MOV) whose sample tables claim
 * more samples than the file holds bytes.
 * Progress: cb as for hushcut_analyze_progress (NULL allowed): 0 "read" first, then the share of
 * the file read so far through "read" up to 94, 95 "detect" before the chapters are found and 100
 * "done" once the report is built; standard input, whose size is unknown, reports 0 and then 94.
 * While the input is opened and its streams probed (instants for a file, as long as a slow pipe
 * takes), the last report is repeated, unchanged, about every quarter second, so that a host
 * that wants to stop is asked.
 * A non-zero return cancels promptly and fails with "cancelled", everything released.
 * Returns the report text, owned by the caller (hushcut_free_string), or NULL.
 * Messages: "NULL media path", the options messages, the loudness messages, "loudness needs a
 * file: standard input cannot be read again for its chapters" ("loudness": true with path "-"),
 * "cancelled", the media messages, those of hushcut_analyze_progress for a WAV file it opens,
 * "sample_rate must be at least 1" and "channels must be at least 1" (a decoder that gives no rate
 * or no channel), and the analysis messages ("resampled length exceeds 2147483647 samples" past
 * about 37 hours of audio).
 */
HUSHCUT_API char *hushcut_analyze_media(const char *path, const char *opts_json,
                                        hushcut_progress_cb cb, void *user_data);

/*
 * Analyses a recording exactly as hushcut_analyze_media does (the same inputs, options, report,
 * progress and messages) and also gives its level envelope reduced to n_points bins, for drawing
 * it at any width. The envelope is the analysis's own: the level in dBFS of each 20 ms frame of
 * the channels' average at 16 kHz, a frame every 10 ms (-120 for a silent frame), measured in the
 * same pass, so the call costs the analysis and a walk over the frames. With F frames (about
 * duration_s * 100; one for a recording shorter than 20 ms), bin i holds frames floor(i*F/n) ..
 * max(floor(i*F/n) + 1, floor((i+1)*F/n)) - 1, so every bin holds at least one frame even when
 * n_points is above F; bin i starts at floor(i*F/n) * 0.01 s. min_db[i] and max_db[i] receive the
 * lowest and highest level of bin i, so a short peak or dip stays visible in any bin width.
 * With "envelope_band": true and the levels measured on the speech band (above), the frames are
 * those of the speech band's envelope instead, in the same bins.
 * min_db and max_db are the caller's arrays of n_points floats each, written only when the call
 * succeeds and not kept after it. The envelope costs 4 bytes per 10 ms of audio during the call
 * (twice that with "speech_band", whose envelope is measured beside it).
 * Returns the report text, owned by the caller (hushcut_free_string), or NULL.
 * Messages: "NULL media path", "n_points must be at least 1", "NULL min_db or max_db", then
 * those of hushcut_analyze_media ("built without media support" without the media libraries).
 */
HUSHCUT_API char *hushcut_analyze_envelope(const char *path, const char *opts_json,
                                           int32_t n_points, float *min_db, float *max_db,
                                           hushcut_progress_cb progress, void *user_data);

/*
 * Output messages (hushcut_split_media and hushcut_mark_media):
 *   "standard input cannot be split or marked"
 *                                     path is "-": the recording is read once for its analysis
 *                                     and again to copy it, which a pipe cannot give
 *   "only a regular file can be split or marked"
 *                                     path names a pipe, a device or another file that is not
 *                                     a regular file, which cannot be read twice either
 *   "unknown output format"           format is not NULL, "copy", "wav" or "flac"
 *   "codec cannot be copied"          "copy" of a codec other than those listed below
 *   "chained stream (recordings one after another) cannot be copied: use format \"wav\" or
 *   \"flac\""                          "copy" of an Ogg file of several links (files joined
 *                                     end to end), whose packets need each link's headers;
 *                                     "wav" and "flac" decode across the links
 *   "chained stream (recordings one after another) cannot be marked: split it with format
 *   \"wav\" or \"flac\""                the same for a marked copy
 *   "unsupported sample format"       "wav" or "flac" of samples that are not 8, 16 or 32-bit
 *                                     integers or floating point
 *   "unsupported output container"    out_path's extension is none of those listed below
 *   "output container cannot hold the codec"
 *                                     e.g. AAC into .mp3
 *   "output container cannot hold a stream of the recording"
 *                                     a marked copy of a stream other than the audio (video,
 *                                     subtitles, a picture) that the container has no place for,
 *                                     followed by the stream, e.g. ": stream 0 (video: h264)";
 *                                     the option "drop_streams": true leaves such streams out
 *   "cannot encode media"             a lossless encoder could not be opened or failed
 *   "cannot create output media file" a temporary file beside the output could not be made (its
 *                                     folder missing or not writable)
 *   "cannot write output media file"  writing, closing or renaming an output file failed
 *   "analysis report unreadable"      the analysis gave a report that could not be read back
 *                                     (out of memory)
 * Both check their arguments, the input and what it can be written as before the analysis, so
 * that bad input costs no analysis and writes nothing. Every file is written under a temporary
 * name in its own folder (".ch_001.part-XXXXXX.mp3" and the like) and all of them are renamed to
 * their final names together at the end, after the last progress report: a call that fails or is
 * cancelled leaves no file under a final name and removes its temporary files. A file that
 * replaces another keeps that one's permissions; a new one gets 0666 less the umask. File names
 * never come from the input (its tags or titles).
 * Progress: cb as for hushcut_analyze_media (NULL allowed), its reports scaled to 0..60 (stages
 * "read", "resample" and "detect"; the analysis's own "done" is not passed on), then "write"
 * from 60 to 99 as the input is read again, then 100 "done" just before the files get their
 * names. The percent never falls; one call makes at most about 150 reports. A non-zero return
 * cancels and fails with "cancelled".
 */

/*
 * Analyses a media file as hushcut_analyze_media does, then writes one file per chapter into
 * out_dir: ch_001.EXT, ch_002.EXT, ... and chapters.json (the report, exactly as the analysis gave
 * it) last. out_dir is made if missing (its parent must exist); existing files of those names are
 * replaced and nothing else is touched. Returns the number of chapters (0 to 10000), or -1.
 * Every chapter file carries the recording's tags and pictures, as marked copies do, its own
 * title "Chapter N" and its track number N/total (ID3v2.3 TIT2, TRCK and APIC; MP4 (c)nam, trkn
 * and covr; Vorbis comments TITLE, TRACKNUMBER and METADATA_BLOCK_PICTURE; FLAC PICTURE blocks;
 * WAV LIST INFO INAM and IPRT), the recording's chapter marks left out; .m4b files get the M4B
 * brand. MP3 files keep the recording's own ID3v2 frames as a marked copy does, their TIT2, TRCK
 * and TLEN their own.
 * format NULL or "copy": the recording's own codec, channels and rate.
 *   Lossy codecs are copied packet for packet, never encoded again: MP3 (.mp3), AAC (.m4a, or
 *   .m4b when path ends in .m4b), Opus (.opus) and Vorbis (.ogg). Each file starts with the packet
 *   that holds its chapter's start t0 and ends with the one that holds its end t1, so its cuts lie
 *   on packet boundaries in the padding around the chapter, never in speech; it lasts at most a
 *   packet more at each end than the chapter. AAC and Vorbis files also carry the packet before
 *   (Opus the 80 ms before) for the decoder to start on, which the file's edit list (AAC) or
 *   pre-skip (Opus) drops, or which decodes to nothing (Vorbis); MP3 files carry the frames the
 *   first one's decode depends on (the frames before it whose granules overlap it and those its
 *   bit reservoir reaches into, or, where those lie further back than the delay can hold, one
 *   silent frame holding the reservoir's bytes), dropped by the encoder delay of a fresh
 *   Xing/LAME frame. A chapter file thus plays from the packet's time on what the source plays
 *   there; the last AAC one also keeps the encoder's padding after the end of the recording
 *   (under a packet). The last Opus file ends with the recording, from Ogg or from Matroska/WebM
 *   (whose padding after the last sample is cut from the last packet's length).
 *   What a chapter file decodes to, against the source's decode at the same place, by FFmpeg's
 *   decoders: MP3 (MPEG-1 and MPEG-2, CBR and VBR) and Vorbis (Ogg and WebM) bit for bit, MP3
 *   also by a gapless mpg123 within 1.2e-7 for MPEG-1 (its MPEG-2 start mutes about 1,500
 *   samples); AAC differs where the stream uses noise substitution, whose random state a chapter
 *   starts afresh: up to 0.15 of full scale in those bands (0.072 measured on the tests' speech,
 *   0.148 on other recordings), under 1e-2 without it; Opus differs in the first milliseconds as
 *   its state settles: up to 1e-3 (1.8e-4 on the tests' speech, 6.6e-4 on other recordings).
 *   From every container the packet that holds t0 is found on the report's clock, which counts
 *   from the first sample decoded: for Matroska/WebM (whose first packet's time is not that
 *   sample's: Vorbis's first packet decodes to nothing, Opus's starts its codec delay before it)
 *   by decoding the first packets. Matroska keeps times in milliseconds, so a t0 within 1 ms of a
 *   packet's edge may start its file with the packet on the other side; on the tests' speech
 *   (Opus and Vorbis, WebM and Matroska) every chapter starts at the packet that holds its t0.
 *   A chained Ogg file (recordings joined end to end) is refused: use "wav" or "flac".
 *   Lossless codecs are cut at the exact sample, frames floor(t0 * rate) to ceil(t1 * rate) in
 *   single precision as hushcut_write_chapters cuts, except that chapters that meet (one's t1 the
 *   next one's t0, as "contiguous": true gives) meet at the one frame floor(t * rate), and that a
 *   last chapter ending within 1/16000 s (and a frame) of the recording's end takes it to its last
 *   frame: contiguous chapter files are then a partition of the recording, and played one after
 *   the other they are its samples bit for bit. The samples are those of the source: PCM
 *   has its stored data copied as it is into WAV (.wav, little-endian PCM of any depth, integer
 *   or float) or AIFF (.aiff, big-endian PCM); FLAC (.flac, from any container) and ALAC (.m4a,
 *   or .m4b as above) are decoded and encoded again with the same codec, sample format and depth.
 * format "wav": PCM WAV (.wav) of the decoded samples at the decoded rate and channels, cut at
 *   the exact sample as above: 8, 16, 24 or 32-bit integers as the source's depth, 32-bit float
 *   for lossy and floating-point sources.
 * A WAV chapter file whose data passes the 4 GiB that WAV's sizes count is written as RF64.
 * format "flac": FLAC (.flac) likewise: 16-bit from 8 and 16-bit sources, 24-bit from deeper
 *   integers and from lossy and floating-point sources (rounded to the nearest step).
 * out_dir + "/chapters.json" must fit in 1023 bytes.
 * Given chapters and titles: two keys of opts_json that only this function and
 * hushcut_mark_media read (the analyses ignore them; hushcut_options_json lists them with type
 * "array"):
 *   "chapters_json"  an array of chapters {"t0": s, "t1": s, "title": "..."} (seconds of the
 *                    recording; other members ignored, so a report's chapters pass as they are),
 *                    applied in place of those the analysis finds: in order, each starting at or
 *                    after the previous one's end, t1 > t0; "t1" left out (or null) ends a chapter
 *                    where the next one starts, the last one with the recording; "title" is
 *                    optional. Each cut then moves as for chapters found (to the packet boundary
 *                    inside the given time for "copy", the exact sample otherwise). The analysis
 *                    still runs, for the duration and the levels: chapters.json is its report with
 *                    "silences_removed_s" the seconds the chapters leave out and "chapters" the
 *                    given ones, {"i","t0","t1","dur","peak_db"} with peak_db the highest level of
 *                    the detector's 20 ms frames (10 ms apart) starting in [t0, t1), -120 for none
 *                    (no per-chapter "loudness" or "forced"); its other members are the
 *                    analysis's own. A chapter may end up to a millisecond past the recording
 *                    (times rounded to the millisecond); it then ends with the recording.
 *   "titles"         an array of strings: chapter k's title, over the one of "chapters_json".
 * A chapter with a non-empty title (either key) ends with "title" in chapters.json, found
 * chapters too. With neither key present everything is as without them, byte for byte.
 * Refusals, all HUSHCUT_E_OPTIONS, the reason after the fixed text: "invalid chapters_json: " then
 * "not an array of chapters", "no chapter", "more than 10000 chapters" or "chapter N: " and one of
 * "not an object", "t0 is not a number of seconds", "starts before 0", "t1 is not a number of
 * seconds", "ends at or before its start", "title is not a string", "starts before chapter M
 * starts", "starts where chapter M starts" (an open-ended one), "starts before chapter M ends"
 * (all before the analysis), "starts at or after the end of the recording (D s)", "ends after the
 * end of the recording (D s)" (after it); "invalid titles: " then "not an array of strings" or
 * "title N is not a string".
 * Messages, in the order of the steps: "NULL media path", "NULL out_dir", "unknown output format",
 * "out_dir path too long", "standard input cannot be split or marked",
 * "only a regular file can be split or marked", "cannot open media file",
 * "no audio stream", "codec cannot be copied", the chained stream message ("copy" alone),
 * "unsupported sample format", the given chapters' and titles' refusals made before the
 * analysis, then those of hushcut_analyze_media and "analysis report unreadable", those made
 * after it, then "cannot create out_dir",
 * "out_dir exists but is not a directory",
 * "cannot create output media file", "unsupported codec", "cannot encode media",
 * "cannot write output media file", "cannot write chapters.json", "cancelled" and
 * "out of memory".
 */
HUSHCUT_API int32_t hushcut_split_media(const char *path, const char *opts_json,
                                        const char *out_dir, const char *format,
                                        hushcut_progress_cb cb, void *user_data);

/*
 * Analyses a media file as hushcut_analyze_media does and writes a copy of it to out_path with
 * the chapters as marks, its audio packets copied unchanged (never encoded again). Every other
 * stream is kept too, its packets copied as they are (video, subtitles; an MP4 file's old chapter
 * track excepted), and so are the pictures (cover art: ID3 APIC, MP4 covr, FLAC PICTURE blocks,
 * METADATA_BLOCK_PICTURE comments in Ogg, Matroska attachments, each container's own way from any
 * other's), the file's and the streams' tags, old marks replaced. A stream the container cannot
 * hold fails the call before anything is written, unless "drop_streams": true leaves it out. An
 * MP3 copy of an MP3 file keeps the ID3v2 frames of its tag as they are (comments, lyrics, links,
 * ratings, private frames, pictures), in version 2.3 (2.4's UTF-8 text as UTF-16, its year as
 * TYER) unless a frame has no 2.3 form, when the tag stays 2.4; only its CHAP and CTOC frames are
 * replaced. MP4 tags that FFmpeg's muxer has no atom for are added to the written moov box:
 * custom ones as freeform "----" atoms of com.apple.iTunes, sort names as iTunes' sort atoms.
 * A FLAC copy of a FLAC file keeps its Vorbis comments as stored (several values of one name
 * included), rewritten into the padding after them; an Ogg copy has one comment a name, several
 * values joined with ";", as FFmpeg reads them.
 * An .m4b copy gets the M4B brand. The marks tile
 * the recording: the first starts at 0, each next one at its chapter's start t0 (which lies in the
 * pause before the chapter), each ends where the next begins and the last at the end.
 * The container comes from out_path's extension, which may be the input's own:
 *   .m4a, .m4b (iPod MP4): AAC or ALAC; .mp4, .mov: AAC, ALAC or MP3; marks as a QuickTime
 *     chapter track and a
 *     Nero chpl list
 *   .mp3: MP3; ID3v2.3 CHAP frames with TIT2 titles under one CTOC
 *   .ogg, .oga: Vorbis, Opus, FLAC or Speex; .opus: Opus; marks as CHAPTER001=HH:MM:SS.mmm and
 *     CHAPTER001NAME=title comments, numbered from 001
 *   .flac: FLAC; the same comments
 *   .wav: PCM; a "cue " chunk with a point at each mark's first frame (floor(start * rate) in
 *     single precision) and a LIST "adtl" chunk with a "labl" title for each, after the data
 *   .mka, .mkv: any codec Matroska holds; .webm: Opus or Vorbis; native chapters
 * titles: NULL gives "Chapter 1", "Chapter 2", ...; otherwise a UTF-8 text with one title per
 * line (LF or CR LF): chapter k takes line k, and chapters past the last line or with an empty
 * line get the default; lines past the last chapter are ignored. The titles are kept as they are,
 * but for what a container cannot hold: MP4 (.m4a, .m4b, .mp4, .mov) keeps 255 bytes of a title
 * (its Nero list counts a title's length in one byte, its chapter track in two), so a longer one
 * is cut before the UTF-8 character that would pass them; MP3 (ID3v2.3), Ogg, FLAC and Matroska
 * keep titles whole. In Ogg and FLAC each CHAPTERnnn comment comes before its CHAPTERnnnNAME, as
 * readers that name the chapter they have just read want.
 * With "chapters_json" in opts_json (see hushcut_split_media, with the same checks and
 * messages) the marks are the given chapters exactly, t0 to t1, titled by titles' line k when it
 * is not empty, else by the chapter's own "title", else "Chapter N"; they need not tile.
 * out_path may name the input itself: the copy replaces it only once whole. Its folder must
 * exist. Returns the number of chapters (marks), or -1.
 * Messages, in the order of the steps: "NULL media path", "NULL out_path",
 * "standard input cannot be split or marked", "only a regular file can be split or marked",
 * "cannot open media file", "no audio stream", "unsupported output container",
 * "output container cannot hold the codec", the chained stream message,
 * "output container cannot hold a stream of the recording", then those of
 * hushcut_analyze_media and "analysis report unreadable", then "cannot create output media file",
 * "cannot write output media file", "cancelled" and "out of memory".
 */
HUSHCUT_API int32_t hushcut_mark_media(const char *path, const char *opts_json,
                                       const char *out_path, const char *titles,
                                       hushcut_progress_cb cb, void *user_data);

/* ---- Sample readers: a recording's samples as the analysis measures them --------------------- */

/* A recording opened for reading its 16 kHz samples; see hushcut_reader_open. */
typedef struct hushcut_reader hushcut_reader;

/*
 * Opens a recording (any file hushcut_analyze_media reads; a WAV file that
 * hushcut_analyze_progress opens by that exact reader) for reading as mono float samples at
 * 16000 Hz: the analysis's own mixing and resampling, so sample i is, bit for bit, the i-th
 * sample the analysis measures (and lies at i / 16000 s; of an infinite or NaN input only the
 * NaN that comes out may have other bits). The number of samples is that of the analysis:
 * floor(frames * 16000 / rate), at least 1. The reader holds a block of about 65536 source
 * samples (more at rates above 16 kHz by rate / 16000), never the file; a media file is decoded
 * as it is read, on the calling thread. path is read during the call only.
 * Only a regular file can be read: the samples may be read again after a seek back, which a pipe
 * cannot give, so standard input ("-") and pipes or devices are refused.
 * Threads: a reader is used by one thread at a time (the calls may come from different threads
 * one after another); different readers may be used on different threads at once. The reader
 * functions count as analyses for the last-error text.
 * A library built without the media libraries reads WAV files alone: a file that is not a WAV
 * file at all fails with "built without media support", a WAV file the reader refuses with its
 * WAV message.
 * Returns the reader, owned by the caller and released with hushcut_reader_close, or NULL.
 * Messages: "NULL media path", "standard input cannot be read by a reader",
 * "only a regular file can be read by a reader", then for a WAV file the WAV messages,
 * "invalid resample args" (a WAV file with no whole frame) and
 * "resampled length exceeds 2147483647 samples"; for other files the media messages (a media
 * file whose audio gives no sample fails with "no audio decoded" or "invalid resample args"),
 * "sample_rate must be at least 1" and "channels must be at least 1" (a decoder that gives no
 * rate or no channel), and "built without media support"; and "out of memory".
 */
HUSHCUT_API hushcut_reader *hushcut_reader_open(const char *path);

/*
 * Reads up to n next samples into out (room for n floats) and moves on past them. Returns how
 * many were read: n, or fewer at the end of the recording (0 there); or -1. out may be NULL
 * when n is 0. A failure part way through a call keeps the samples made before it: the call
 * returns their count (fewer than n before the end), and the next call fails.
 * Media files: the length is only known at the end, and the last samples depend on it (as they
 * do for the analysis), so they are given once the decoder has reached the end.
 * Messages: "NULL reader", "negative n", "NULL out" (out NULL and n above 0), "data read fail"
 * (a WAV file that shrank or cannot be read since it was opened), the media messages and
 * "sample rate or channel count changed mid-stream" (as the analysis fails on the same frame),
 * "resampled length exceeds 2147483647 samples" (past about 37 hours of audio, which the
 * analysis refuses too), "cannot open media file" (a seek back that could not open the file
 * again), and "out of memory".
 */
HUSHCUT_API int64_t hushcut_reader_read(hushcut_reader *r, float *out, int64_t n);

/*
 * Moves to sample index `sample`, forward or back, so that the next read starts there. An index
 * at or past the end is allowed, and the reads from it give 0. Returns sample, or -1.
 * A WAV file goes straight to the place, whose frames lie at a known offset. A media file is
 * decoded forward and the samples before the place dropped; a seek back (before the block the
 * reader holds) opens the file again and decodes it from its start, so it costs as much as
 * reading up to the place. After a failure the reader stays at its old index and the next read
 * first tries to get there again.
 * Messages: "NULL reader", "negative sample", then those of hushcut_reader_read.
 */
HUSHCUT_API int64_t hushcut_reader_seek(hushcut_reader *r, int64_t sample);

/* Releases a reader at any point. NULL does nothing. Sets no message. */
HUSHCUT_API void hushcut_reader_close(hushcut_reader *r);

#ifdef __cplusplus
}
#endif

#endif /* HUSHCUT_H */
