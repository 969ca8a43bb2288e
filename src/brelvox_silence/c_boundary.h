// The edge of the C interface: no exception may reach the host, whose C frames cannot unwind it.
// Every exported function runs its body through c_boundary.
#ifndef HUSH_C_BOUNDARY_H
#define HUSH_C_BOUNDARY_H

#include "base/base.h"
#include "base/messages.h"

#include <new>

namespace hush {

/* The message of an exception that is no allocation failure; none is thrown by the library, so it
   is not among the listed texts and takes HUSHCUT_E_FAILED. */
inline constexpr char internal_failure[] = "internal failure";

/* body's result, or `failed` when it throws: an allocation failure leaves "out of memory", anything
   else internal_failure. Those replace whatever a lower layer had set, which the exception cut
   short. */
template <typename R, typename Body> R c_boundary(R failed, Body &&body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    hush_set_error(msg::out_of_memory);
  } catch (...) {
    hush_set_error(internal_failure);
  }
  return failed;
}

} // namespace hush

#endif // HUSH_C_BOUNDARY_H
