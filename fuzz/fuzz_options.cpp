// The options parser on arbitrary text, and a short analysis with whatever it accepted. The text
// stops at its first NUL byte, as a C string does.
#include "fuzz_common.h"

#include <cmath>
#include <vector>

#include <yyjson.h>

namespace {

// Half a second of silence, tone and silence at 16 kHz.
const std::vector<float> &signal() {
  static const std::vector<float> s = [] {
    std::vector<float> v(8000, 0.0f);
    for (size_t i = 1600; i < 6400; ++i)
      v[i] = 0.5f * std::sin(static_cast<float>(i) * 0.17f);
    return v;
  }();
  return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const char *opts = text.c_str();

  hush::options o;
  hush_set_error("");
  const int32_t rc = hush::parse_options(opts, &o);
  // The reader's own verdict on the same text.
  yyjson_doc *doc = yyjson_read(opts, std::strlen(opts), 0);
  const bool empty = opts[0] == '\0';
  const bool object = doc != nullptr && yyjson_is_obj(yyjson_doc_get_root(doc));
  yyjson_doc_free(doc);
  if (rc != 0) {
    fuzz::require(rc == -1, "parser result neither 0 nor -1");
    hush::options d;
    hush::options_defaults(&d);
    fuzz::require(std::memcmp(&d, &o, sizeof d) == 0, "not the defaults after a failure");
    const char *want = doc == nullptr ? "invalid options JSON" : "options must be a JSON object";
    fuzz::require(!empty && !object && std::strcmp(hushcut_last_error(), want) == 0,
                  "wrong parser failure", hushcut_last_error());
    return 0;
  }
  fuzz::require(empty || object, "accepted a text that is not an object", opts);

  // The memory analysis with these options. Rates below 4000 would multiply the resampled length;
  // the input shrinks with them so that the work stays at most 32000 samples at 16 kHz.
  const std::vector<float> &s = signal();
  int32_t n = static_cast<int32_t>(s.size());
  if (o.sample_rate >= 1 && o.sample_rate < 4000) n = o.sample_rate * 2;
  char *report = hushcut_analyze_pcm(s.data(), n, opts);
  const int32_t rate = o.sample_rate >= 1 ? o.sample_rate : 16000;
#if defined(HUSHCUT_HAVE_LOUDNESS)
  const bool unmeasurable = o.loudness && (rate < 4000 || rate > 2822400);
  const char *refusal = "loudness cannot be measured at this sample rate or channel count";
#else
  const bool unmeasurable = o.loudness;
  const char *refusal = "built without loudness support";
#endif
  if (report == nullptr && unmeasurable) {
    fuzz::require(std::strcmp(hushcut_last_error(), refusal) == 0, "unexpected loudness failure",
                  hushcut_last_error());
    return 0;
  }
  fuzz::require(!unmeasurable, "loudness measured where it cannot be", opts);
  if (report == nullptr) {
    fuzz::require(
        fuzz::one_of(hushcut_last_error(), {"chapter count exceeds 10000", "json write failed"}),
        "unexpected analysis failure", hushcut_last_error());
    return 0;
  }
  fuzz::require(std::strcmp(hushcut_last_error(), "") == 0, "message left by a success");
  yyjson_doc *r = yyjson_read(report, std::strlen(report), 0);
  fuzz::require(r != nullptr, "report is not JSON", report);
  yyjson_val *root = yyjson_doc_get_root(r);
  fuzz::require(yyjson_get_sint(yyjson_obj_get(root, "sample_rate")) == rate, "report rate",
                report);
  yyjson_val *chapters = yyjson_obj_get(root, "chapters");
  fuzz::require(yyjson_is_arr(chapters) && yyjson_arr_size(chapters) <= 10000, "chapter list",
                report);
  size_t i = 0, max = 0;
  yyjson_val *c;
  yyjson_arr_foreach(chapters, i, max, c) {
    fuzz::require(yyjson_get_sint(yyjson_obj_get(c, "i")) == static_cast<int64_t>(i) + 1,
                  "chapter numbering", report);
  }
  yyjson_doc_free(r);
  hushcut_free_string(report);
  return 0;
}
