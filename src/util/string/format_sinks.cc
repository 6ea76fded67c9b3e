// The two sinks of the format engine and the entry points built on them.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/log.h"
#include "util/string/strfmt.h"
#include "util/tls.h"

FixedBufferSink::FixedBufferSink(char* buffer, size_t size) : FormatSink(size - 1), cursor_(buffer) {}

void FixedBufferSink::Write(const char* bytes, size_t count) {
  memcpy(cursor_, bytes, count);
  cursor_ += count;
}

size_t FixedBufferSink::Finish() {
  *cursor_ = '\0';
  return static_cast<size_t>(position());
}

HeapSink::HeapSink(char* buffer, size_t size) : FormatSink(kLimit), buffer_(buffer), size_(buffer ? size : 0) {}

HeapSink::~HeapSink() { heap_.Free(); }

// The caller's buffer keeps one byte free for the NUL; the first write that does
// not fit moves the text to the heap for good.
void HeapSink::Write(const char* bytes, size_t count) {
  if (!spilled_) {
    if (used_ + count < size_) {
      memcpy(buffer_ + used_, bytes, count);
      used_ += count;
      return;
    }
    spilled_ = true;
    if (used_ && !heap_.AppendItems(buffer_, used_, 1)) failed_ = true;
  }
  if (!heap_.AppendItems(bytes, count, 1)) failed_ = true;
}

char* HeapSink::Finish(size_t* len_out) {
  if (len_out) *len_out = 0;
  if (failed_) return nullptr;
  if (!spilled_ && size_) {
    buffer_[used_] = '\0';
    if (len_out) *len_out = used_;
    return buffer_;
  }
  size_t length = heap_.size();
  char* text = heap_.Detach();
  if (text && len_out) *len_out = length;
  return text;
}

namespace {

// Formats into a new heap text; null when memory ran out.
char* FormatHeap(char* buffer, size_t size, const char* format, size_t* len_out, va_list args) {
  HeapSink sink(buffer, size);
  sink.Format(format, args);
  return sink.Finish(len_out);
}

}  // namespace

std::string VFormatString(const char* format, va_list args) {
  HeapSink sink;
  sink.Format(format, args);
  size_t length = 0;
  char* text = sink.Finish(&length);
  if (!text) return std::string();
  std::string result(text, length);
  free(text);
  return result;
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

char* VFormatAllocLen(const char* format, size_t* len_out, va_list args) {
  return FormatHeap(nullptr, 0, format, len_out, args);
}

char* VFormatAlloc(const char* format, va_list args) { return VFormatAllocLen(format, nullptr, args); }

char* FormatAlloc(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = VFormatAlloc(format, args);
  va_end(args);
  return text;
}

char* FormatAllocLen(size_t* len_out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = VFormatAllocLen(format, len_out, args);
  va_end(args);
  return text;
}

char* VFormatToBufferOrAlloc(char* buffer, size_t size, const char* format, size_t* len_out,
                             va_list args) {
  return FormatHeap(buffer, size, format, len_out, args);
}

void PrintFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t length = 0;
  char* text = FormatHeap(nullptr, 0, format, &length, args);
  va_end(args);
  if (!text) return;
  fwrite(text, 1, length, stdout);
  free(text);
}

const char* FormatTemp(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = VFormatAlloc(format, args);
  va_end(args);
  ReplaceThreadTemp(&GetThreadLocalBuffers()->format_temp, text);
  return text ? text : "";
}
