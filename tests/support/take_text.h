// A string the library hands over, taken into a std::string and freed, so that a test compares a
// report and a failure alike.
#ifndef HUSHCUT_TESTS_TAKE_TEXT_H
#define HUSHCUT_TESTS_TAKE_TEXT_H

#include "hushcut.h"

#include <string>

// The text, freed; or, when the call handed over none, `failed` followed by its error message.
inline std::string take_text(char *text, const char *failed = "NULL ") {
  if (text == nullptr) return std::string(failed) + hushcut_last_error();
  std::string s(text);
  hushcut_free_string(text);
  return s;
}

#endif
