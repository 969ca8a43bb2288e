/*
 * Words a warning about pauses too short for both a head and a tail room, taking their count from
 * the report and the room lengths from the options, both JSON text.
 */
#include "check/shared_pauses.h"

#include "support/console.h"
#include "support/json_owner.h"

#include <yyjson.h>

namespace hushcut_tool {

std::string shared_pauses_warning(const std::string &report_text, const std::string &options) {
  json_doc report(yyjson_read(report_text.data(), report_text.size(), 0));
  yyjson_val *n = yyjson_obj_get(yyjson_doc_get_root(report.get()), "shared_pauses");
  // yyjson's getters accept null, so a report that does not parse or lacks the member also ends
  // here, without a warning.
  if (!yyjson_is_int(n) || yyjson_get_sint(n) < 1) return {};
  json_doc opts(yyjson_read(options.data(), options.size(), 0));
  yyjson_val *root = yyjson_doc_get_root(opts.get());
  // A room not given is the padding, the library's 0.25 s unless set.
  auto room = [root](const char *key) {
    // A negative or non-numeric value falls through to the next key: head_room_s 0.5 with
    // padding_s 0.3 gives 0.5 and 0.3.
    for (const char *k : {key, "padding_s"}) {
      yyjson_val *v = yyjson_obj_get(root, k);
      if (yyjson_is_num(v) && yyjson_get_num(v) >= 0) return yyjson_get_num(v);
    }
    return 0.25;
  };
  const int64_t count = yyjson_get_sint(n);
  return printf_string("%lld %s shorter than %g s of room tone for a head and %g s for a tail; "
                       "%s shared between the chapters in proportion",
                       static_cast<long long>(count), count == 1 ? "pause is" : "pauses are",
                       room("head_room_s"), room("tail_room_s"), count == 1 ? "it is" : "each is");
}

} // namespace hushcut_tool
