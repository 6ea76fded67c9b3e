#include "base/templates.h"

#include <cstdarg>

#include "base/strfmt.h"

namespace zuza {

namespace {

constexpr uint64_t kMaxAppendedFormat = 32767;

}  // namespace

void StringBuffer::AppendFormat(const char* format, ...) {
  HeapSink sink(kMaxAppendedFormat);
  va_list args;
  va_start(args, format);
  sink.Format(format, args);
  va_end(args);
  append(sink.Finish());
}

}  // namespace zuza
