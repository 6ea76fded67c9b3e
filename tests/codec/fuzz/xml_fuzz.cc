// Cloud services' XML replies are untrusted: any bytes must either be refused
// with a reason or give a document that can be walked whole, every element's
// text and names lying inside what was given.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "codec/xml_reader.h"

using namespace zuza;

namespace {

void Walk(const XmlElement& element, size_t depth) {
  if (depth > kMaxXmlDepth) abort();
  for (const XmlElement& child : element.Children()) {
    // The first child of a name is the first of that name in document order.
    const std::optional<XmlElement> first = element.Child(child.LocalName());
    if (!first) abort();
    if (element.Children(child.LocalName()).front().LocalName().data() != first->LocalName().data()) abort();
    if (child.Text().size() > kMaxXmlDocumentBytes) abort();
    Walk(child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<XmlDocument> document = XmlDocument::Parse(bytes, &error);
  if (!document) {
    if (error.empty()) abort();
    return 0;
  }
  for (const char* name : {"EnumerationResults", "ListBucketResult", "BlockList", "Ranges", "a"}) {
    if (const std::optional<XmlElement> root = document->Root(name)) {
      if (root->LocalName() != name) abort();
      Walk(*root, 1);
    }
  }
  return 0;
}
