#include "util/string/wide.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "util/log.h"

wchar_t* NativeToWide(const char* text) {
  if (!text) return nullptr;
  size_t capacity = strlen(text) + 1;
  auto* wide = static_cast<wchar_t*>(malloc(capacity * sizeof(wchar_t)));
  if (!wide) return nullptr;
  if (mbstowcs(wide, text, capacity) == static_cast<size_t>(-1)) wide[0] = L'\0';
  return wide;
}

wchar_t NarrowCharFallback(wchar_t c) {
  if (c >= 0 && c < 127) return c;
  return c == 0xB5 ? L'u' : L'?';
}

char* WideToNative(const wchar_t* text) {
  if (!text) return nullptr;
  wchar_t* fallback = nullptr;
  errno = 0;
  size_t needed = wcstombs(nullptr, text, 0);
  if (needed == static_cast<size_t>(-1)) {
    if (errno != EILSEQ) return nullptr;
    size_t len = wcslen(text);
    fallback = static_cast<wchar_t*>(malloc((len + 1) * sizeof(wchar_t)));
    if (!fallback) return nullptr;
    for (size_t i = 0; i <= len; ++i) fallback[i] = NarrowCharFallback(text[i]);
    text = fallback;
    needed = wcstombs(nullptr, text, 0);
  }
  // Zeroed so that a conversion cut short still leaves a terminated text.
  char* native = needed == static_cast<size_t>(-1) ? nullptr : static_cast<char*>(calloc(needed + 1, 1));
  if (native) LOG_ASSERT(wcstombs(native, text, needed) == needed);
  free(fallback);
  return native;
}
