// Contiguous chapters: the list stretched to cover the whole recording, so the pieces add up to
// it.
#include "energy_vad/energy_vad.h"

#include "energy_vad/chapter_steps.h"

namespace hush {

// The first starts at 0, the last ends at the end, and two neighbours meet in the middle of the
// pause between them (between their padded ends), so no speech moves to another chapter.
void tile_chapters(growing<hush_chapter> &list, float duration) {
  if (list.size == 0) return;
  list[0].t0 = 0.0f;
  list[list.size - 1].t1 = duration;
  for (size_t i = 0; i + 1 < list.size; ++i) {
    hush_chapter &a = list[i];
    hush_chapter &b = list[i + 1];
    const float mid = a.t1 + (b.t0 - a.t1) * 0.5f;
    a.t1 = mid;
    b.t0 = mid;
  }
}

} // namespace hush

namespace hush {

// With room tone the pause beyond both rooms goes to the chapter before: the boundary is where
// the chapter after starts, its head room before its speech.
void tile_at_heads(growing<hush_chapter> &list, float duration) {
  if (list.size == 0) return;
  list[0].t0 = 0.0f;
  list[list.size - 1].t1 = duration;
  for (size_t i = 0; i + 1 < list.size; ++i)
    list[i].t1 = list[i + 1].t0;
}

} // namespace hush
