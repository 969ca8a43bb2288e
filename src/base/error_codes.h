// The code a host can act on for each message the library leaves: the catalogue behind
// hushcut_last_error_code.
#ifndef HUSH_ERROR_CODES_H
#define HUSH_ERROR_CODES_H

#include <cstddef>
#include <cstdint>

namespace hush {

struct message_code {
  const char *text;
  int32_t code;
};

// Every fixed message with its code. A message of the form "text: reason" (a reason appended at
// run time) has the code of "text".
const message_code *error_catalogue(size_t *count);

// The code of a message: HUSHCUT_OK for NULL or "", HUSHCUT_E_FAILED for a text the catalogue
// does not hold.
int32_t error_code_of(const char *message);

} // namespace hush

#endif // HUSH_ERROR_CODES_H
