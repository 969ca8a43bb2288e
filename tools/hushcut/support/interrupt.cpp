#include "support/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace hushcut_tool {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// The file a signal that ends the process must not leave behind; a fixed buffer, since the
// handler may call nothing but unlink on it.
char g_doomed[4096];
std::atomic<bool> g_have_doomed{false};

extern "C" void on_signal(int sig) {
  // The first Ctrl-C (or SIGTERM, SIGHUP) asks for a clean stop; a second one, or a closed
  // standard output, ends the process at once, without the destructors that remove files.
  if (sig != SIGPIPE && !g_interrupted.exchange(true)) return;
  if (g_have_doomed.load()) unlink(g_doomed);
  signal(sig, SIG_DFL);
  raise(sig);
}

} // namespace

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    sigaction(sig, &sa, nullptr);
}

bool interrupted() { return g_interrupted.load(); }

void print_cancelled() { std::fputs("hushcut: cancelled\n", stderr); }

void remove_on_signal(const std::string &path) {
  g_have_doomed.store(false);
  if (path.empty() || path.size() >= sizeof g_doomed) return;
  std::memcpy(g_doomed, path.c_str(), path.size() + 1);
  g_have_doomed.store(true);
}

} // namespace hushcut_tool
