// Ownership of yyjson documents, freed when their owner goes: read documents and mutable ones.
#ifndef HUSHCUT_TOOL_JSON_OWNER_H
#define HUSHCUT_TOOL_JSON_OWNER_H

#include <yyjson.h>

#include <memory>

namespace hushcut_tool {

struct json_doc_free {
  void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
  void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};

using json_doc = std::unique_ptr<yyjson_doc, json_doc_free>;
using json_mut_doc = std::unique_ptr<yyjson_mut_doc, json_doc_free>;

} // namespace hushcut_tool

#endif
