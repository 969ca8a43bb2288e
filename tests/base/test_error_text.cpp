// The error channel: each thread's last-error text.
#include "base/base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Error channel

TEST(ErrorChannel, LongTextKeepsItsFirst511Bytes) {
  std::string msg(600, 'a');
  // The repeating alphabet makes position visible: a text that kept the last 511 characters, or
  // began one character late, would have the right length but differ from the prefix.
  for (size_t i = 0; i < msg.size(); ++i)
    msg[i] = static_cast<char>('a' + i % 26);
  hush_set_error(msg.c_str());
  const char *text = hushcut_last_error();
  ASSERT_EQ(std::strlen(text), 511u);
  EXPECT_EQ(std::string(text), msg.substr(0, 511));
  hush_clear_error();
}

TEST(ErrorChannel, NullAndClearEmptyTheText) {
  hush_set_error("first");
  EXPECT_STREQ(hushcut_last_error(), "first");
  hush_set_error(nullptr);
  EXPECT_STREQ(hushcut_last_error(), "");
  hush_set_error("second");
  hush_clear_error();
  EXPECT_STREQ(hushcut_last_error(), "");
}

TEST(ErrorChannel, ReadingTheTextNeitherSetsNorClearsIt) {
  hush_set_error("kept");
  const char *p = hushcut_last_error();
  // The same address must come back, so a read hands out one standing buffer rather than a new
  // copy.
  EXPECT_EQ(hushcut_last_error(), p);
  EXPECT_STREQ(hushcut_last_error(), "kept");
  EXPECT_STREQ(hushcut_version(), HUSHCUT_EXPECTED_VERSION);
  hushcut_free_string(nullptr);
  EXPECT_STREQ(hushcut_last_error(), "kept");
  hush_clear_error();
}

TEST(ErrorChannel, EachThreadHasItsOwnText) {
  hush_set_error("main thread");
  // Both workers store their message before either reads, so a shared buffer would show.
  std::mutex mu;
  // Waiting on the count under mu makes the worker that stores first sleep until the second has
  // stored too; the second finds stored at 2 and goes straight on.
  std::condition_variable cv;
  int stored = 0;
  std::string seen[2];
  auto worker = [&](int idx, const char *msg) {
    hush_set_error(msg);
    std::unique_lock<std::mutex> lock(mu);
    ++stored;
    cv.notify_all();
    cv.wait(lock, [&] { return stored == 2; });
    // The text is copied while its thread still runs, into an element no other thread writes; main
    // reads it after the joins.
    seen[idx] = hushcut_last_error();
  };
  std::thread a(worker, 0, "thread a failed");
  std::thread b(worker, 1, "thread b failed");
  a.join();
  b.join();
  EXPECT_EQ(seen[0], "thread a failed");
  EXPECT_EQ(seen[1], "thread b failed");
  EXPECT_STREQ(hushcut_last_error(), "main thread");

  // The filler text proves that thread c really assigned the empty string.
  std::string fresh = "not read";
  std::thread c([&] { fresh = hushcut_last_error(); });
  c.join();
  EXPECT_EQ(fresh, "");
  hush_clear_error();
}

} // namespace
