// A check of the sample tables of an MP4 or QuickTime file against the file's size, before
// FFmpeg builds its index from them.
#ifndef HUSH_SAMPLE_TABLE_CHECK_H
#define HUSH_SAMPLE_TABLE_CHECK_H

namespace hush {

/* False when the file at path is an MP4 or QuickTime file (M4A, M4B, MOV, ...) one of whose
   sample tables claims more samples than its size can hold, each sample taking a byte at least:
   FFmpeg's index holds 24 bytes for every sample claimed, so that a 2 KB file could make it hold
   gigabytes. True for every other file, and for one that cannot be read (the open reports it). */
bool sample_tables_fit(const char *path);

} // namespace hush

#endif // HUSH_SAMPLE_TABLE_CHECK_H
