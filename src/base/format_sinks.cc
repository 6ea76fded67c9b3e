// The sinks of the format engine and the entry points built on them.

#include <algorithm>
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

SpillingSink::SpillingSink(char* buffer, size_t size, size_t front, size_t back, uint64_t limit)
    : FormatSink(limit), buffer_(buffer), room_(size - front - back), front_(front), back_(back) {}

void SpillingSink::Write(const char* bytes, size_t count) {
  const auto held = static_cast<size_t>(position());
  if (spilled_) {
    heap_.append(bytes, count);
  } else if (count <= room_ - held) {
    memcpy(buffer_ + front_ + held, bytes, count);
  } else {
    // Room for twice what has come so far (within the limit) and the back
    // room, so a text that keeps growing moves a few times only.
    const uint64_t want = std::min<uint64_t>(2 * (held + count), limit());
    heap_.reserve(front_ + static_cast<size_t>(want) + back_);
    heap_.assign(front_, '\0');
    heap_.append(buffer_ + front_, held);
    heap_.append(bytes, count);
    spilled_ = true;
  }
}

char* SpillingSink::Finish() {
  if (!spilled_) return buffer_ + front_;
  if (heap_.size() == front_ + position()) heap_.append(back_, '\0');
  return heap_.data() + front_;
}

std::string_view VFormatToBufferOrString(char* buffer, size_t size, std::string* spill, const char* format,
                                         va_list args) {
  if (!LOG_ASSERT(buffer && size >= 1)) return std::string_view();
  // The back byte keeps room for the NUL.
  SpillingSink sink(buffer, size, 0, 1, HeapSink::kLimit);
  sink.Format(format, args);
  const auto length = static_cast<size_t>(sink.position());
  char* text = sink.Finish();
  if (!sink.spilled()) {
    text[length] = '\0';
    return std::string_view(text, length);
  }
  *spill = sink.TakeSpill();
  spill->resize(length);
  return *spill;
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
