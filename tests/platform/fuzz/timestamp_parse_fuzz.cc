// Storage services send the times that Timestamp::Parse reads: any text must
// parse or fail without harm, and the two roundings of one text differ by at
// most the one second they round over.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/timestamp.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto form = (data[0] & 1) ? Timestamp::ParseForm::kIso : Timestamp::ParseForm::kHttpDate;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::optional<Timestamp> down = Timestamp::Parse(text, form, Timestamp::Rounding::kDown);
  const std::optional<Timestamp> up = Timestamp::Parse(text, form, Timestamp::Rounding::kUp);
  if (down.has_value() != up.has_value()) abort();
  if (!down) return 0;
  if (down->fraction != 0 || up->fraction != 0) abort();
  if (up->seconds < down->seconds || up->seconds > down->seconds + 1) abort();
  return 0;
}
