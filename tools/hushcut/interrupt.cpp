#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace hushcut_tool {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void on_sigint(int) { g_interrupted.store(true); }

} // namespace

void install_sigint_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  // A second Ctrl-C gets the default action, for a user who does not want to wait.
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
}

bool interrupted() { return g_interrupted.load(); }

void print_cancelled() { std::fputs("hushcut: cancelled\n", stderr); }

} // namespace hushcut_tool
