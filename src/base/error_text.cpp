// The error channel: each thread's last-error text, set by the library and read by the host.
#include "base/base.h"

#include <cstdio>

namespace {

thread_local char g_err[512];

} // namespace

extern "C" {

void hush_set_error(const char *msg) {
  if (msg == nullptr) {
    g_err[0] = '\0';
    return;
  }
  std::snprintf(g_err, sizeof g_err, "%s", msg);
}

void hush_clear_error(void) { g_err[0] = '\0'; }

const char *hushcut_last_error(void) { return g_err; }

} // extern "C"
