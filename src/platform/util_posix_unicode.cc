// Unicode normal forms of the portable operations (util_posix.h), through ICU.

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <string>

#include "platform/util_posix.h"

namespace zuza {

std::string NormalizeUnicodeString(std::string_view text, bool compose) {
  if (text.empty() || text.size() > INT32_MAX / 2) return std::string(text);
  // ICU's own UTF-8 reader would put replacement characters in place of bad
  // bytes; its strict converter refuses them instead, and the text stays.
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  icu::UnicodeString source;
  status = U_ZERO_ERROR;
  UChar* units = source.getBuffer(length);
  u_strFromUTF8(units, length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  source.releaseBuffer(U_SUCCESS(status) ? length : 0);
  if (U_FAILURE(status)) return std::string(text);

  status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer =
      compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString normalized = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);

  std::string result;
  icu::StringByteSink<std::string> sink(&result);
  normalized.toUTF8(sink);
  return result;
}

}  // namespace zuza
