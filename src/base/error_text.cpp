// The error channel: each thread's last-error text and its code, set by the library and read by
// the host.
#include "base/base.h"
#include "base/error_codes.h"

#include <cstdio>

namespace {

thread_local char g_err[512];
thread_local int32_t g_code;

} // namespace

extern "C" {

void hush_set_error(const char *msg) {
  g_code = hush::error_code_of(msg);
  if (msg == nullptr) {
    g_err[0] = '\0';
    return;
  }
  std::snprintf(g_err, sizeof g_err, "%s", msg);
}

void hush_clear_error(void) {
  g_err[0] = '\0';
  g_code = HUSHCUT_OK;
}

const char *hushcut_last_error(void) { return g_err; }

int32_t hushcut_last_error_code(void) { return g_code; }

} // extern "C"
