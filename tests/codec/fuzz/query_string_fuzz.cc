// Query strings come with every web request. Any text must split into one
// path holding a dictionary whose values are strings, or lists of strings
// when repeated, none with a NUL byte.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/query_string.h"

using namespace zuza;

namespace {

void CheckText(const char* text, size_t length) {
  if (!text || std::string_view(text, length).find('\0') != std::string_view::npos) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool repeat : {false, true}) {
    const BencodedDict result = ParseQueryString(text, repeat);
    if (result.Size() != 1) abort();
    for (const auto& [path, parameters] : result) {
      const BencodedDict* dict = parameters.AsDict();
      if (!dict) abort();
      for (const auto& [name, value] : *dict) {
        if (const BencodedList* list = value.AsList()) {
          if (!repeat || list->Size() < 2) abort();
          for (size_t i = 0; i < list->Size(); ++i) {
            size_t length = 0;
            const char* text = list->GetStringPtr(i, &length);
            CheckText(text, length);
          }
        } else {
          size_t length = 0;
          const char* text = value.GetStringPtr(&length);
          CheckText(text, length);
        }
      }
    }
  }
  return 0;
}
