#include "base/bytevector.h"

namespace zuza {

std::string ByteVector::ToString() const {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(size() * 2, '\0');
  for (size_t i = 0; i < size(); ++i) {
    text[2 * i] = kDigits[(*this)[i] >> 4];
    text[2 * i + 1] = kDigits[(*this)[i] & 15];
  }
  return text;
}

std::string ByteVector::ToBasicString() const { return ToString(); }

}  // namespace zuza
