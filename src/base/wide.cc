#include "base/wide.h"

#include <cstdlib>
#include <cwchar>

#include "base/log.h"

namespace zuza {

namespace {

constexpr size_t kFailed = static_cast<size_t>(-1);

}  // namespace

std::optional<std::wstring> NativeToWide(const std::string& text) {
  // No multibyte sequence gives more wide characters than it has bytes.
  std::wstring wide(text.size() + 1, L'\0');
  size_t length = mbstowcs(wide.data(), text.c_str(), wide.size());
  if (length == kFailed) return std::nullopt;
  wide.resize(length);
  return wide;
}

wchar_t NarrowCharFallback(wchar_t c) {
  if (c >= 0 && c < 127) return c;
  return c == 0xB5 ? L'u' : L'?';
}

std::string WideToNative(const std::wstring& text) {
  std::wstring fallback;
  const wchar_t* source = text.c_str();
  size_t needed = wcstombs(nullptr, source, 0);
  if (needed == kFailed) {
    fallback.assign(source);
    for (wchar_t& c : fallback) c = NarrowCharFallback(c);
    source = fallback.c_str();
    needed = wcstombs(nullptr, source, 0);
  }
  // The fallback characters exist in every locale the C library offers.
  if (!LOG_ASSERT(needed != kFailed)) return std::string();
  std::string native(needed, '\0');
  LOG_ASSERT(wcstombs(native.data(), source, needed) == needed);
  return native;
}

}  // namespace zuza
