// The sinks of the format engine and the entry points built on them.

#include <cstdio>
#include <cstring>

#include "util/log.h"
#include "util/string/strfmt.h"

FixedBufferSink::FixedBufferSink(char* buffer, size_t size) : FormatSink(size - 1), cursor_(buffer) {}

void FixedBufferSink::Write(const char* bytes, size_t count) {
  memcpy(cursor_, bytes, count);
  cursor_ += count;
}

size_t FixedBufferSink::Finish() {
  *cursor_ = '\0';
  return static_cast<size_t>(position());
}

// Most texts are short: they are formatted on the stack and copied once. A text
// that fills the stack buffer is formatted again onto the heap.
std::string VFormatString(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  char stack[256];
  size_t length = VFormatToBuffer(stack, sizeof stack, format, args);
  std::string text;
  if (length + 1 < sizeof stack) {
    text.assign(stack, length);
  } else {
    HeapSink sink;
    sink.Format(format, again);
    text = sink.Finish();
  }
  va_end(again);
  return text;
}

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = VFormatString(format, args);
  va_end(args);
  return result;
}

size_t VFormatToBuffer(char* buffer, size_t size, const char* format, va_list args) {
  if (!LOG_ASSERT(buffer && size >= 1)) return 0;
  FixedBufferSink sink(buffer, size);
  sink.Format(format, args);
  return sink.Finish();
}

size_t FormatToBuffer(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t length = VFormatToBuffer(buffer, size, format, args);
  va_end(args);
  return length;
}

void PrintFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormatString(format, args);
  va_end(args);
  fwrite(text.data(), 1, text.size(), stdout);
}
