// The sinks of the format engine and the entry points built on them.

#include <cstdio>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"

namespace zuza {

FixedBufferSink::FixedBufferSink(char* buffer, size_t size) : FormatSink(size - 1), cursor_(buffer) {}

void FixedBufferSink::Write(const char* bytes, size_t count) {
  memcpy(cursor_, bytes, count);
  cursor_ += count;
}

size_t FixedBufferSink::Finish() {
  *cursor_ = '\0';
  return static_cast<size_t>(position());
}

HeapSink::HeapSink(uint64_t limit) : FormatSink(limit) {}

void HeapSink::Write(const char* bytes, size_t count) { text_.append(bytes, count); }

std::string HeapSink::Finish() { return std::exchange(text_, std::string()); }

// A text that fills the buffer may have been cut there: it is formatted again
// onto the heap.
std::string_view VFormatToBufferOrString(char* buffer, size_t size, std::string* spill, const char* format,
                                         va_list args) {
  va_list again;
  va_copy(again, args);
  size_t length = VFormatToBuffer(buffer, size, format, args);
  std::string_view text(buffer, length);
  if (length + 1 >= size) {
    HeapSink sink;
    sink.Format(format, again);
    *spill = sink.Finish();
    text = *spill;
  }
  va_end(again);
  return text;
}

std::string VFormatString(const char* format, va_list args) {
  char stack[256];
  std::string text;
  std::string_view formatted = VFormatToBufferOrString(stack, sizeof stack, &text, format, args);
  if (formatted.data() == stack) text.assign(formatted);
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

void FormatToSink(FormatSink& sink, const char* format, ...) {
  va_list args;
  va_start(args, format);
  sink.Format(format, args);
  va_end(args);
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

}  // namespace zuza
