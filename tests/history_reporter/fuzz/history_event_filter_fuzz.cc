// The console's filter texts as the settings give them: the input is the
// base text, a line break and the override text. A text is taken whole or
// not at all, and a loaded filter matches events of every type and level.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "codec/benc_dict.h"
#include "history_reporter/history_event.h"
#include "history_reporter/history_event_filter.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line = input.find('\n');
  const std::string_view base = input.substr(0, line);
  const std::string_view override_text = line == std::string_view::npos ? std::string_view() : input.substr(line + 1);
  HistoryEventFilter filter;
  filter.LoadMasks(base, override_text);
  // A word holds fifteen flags at most.
  for (uint32_t word : filter.typeMasks) {
    if (word >> 15) abort();
  }
  if ((filter.level3Mask | filter.level4Mask | filter.level5Mask) >> 15) abort();
  for (int32_t level = 0; level <= 6; ++level) {
    const auto event = std::make_shared<HistoryEvent>(static_cast<int32_t>(size % 64), 0, level,
                                                      static_cast<int32_t>(size), "", "", BencodedDict(), "");
    const int32_t matched = filter.Match(event);
    if (matched != 0 && matched != level) abort();
  }
  return 0;
}
