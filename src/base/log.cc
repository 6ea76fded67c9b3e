#include "base/log.h"

#include <string>
#include <string_view>

#include "base/strfmt.h"

namespace zuza {

namespace {

std::atomic<const std::atomic<uint32_t>*> g_mask_source{nullptr};

// Returns false before the debug options exist.
bool ReadLogMask(uint32_t* mask) {
  const std::atomic<uint32_t>* source = g_mask_source.load(std::memory_order_acquire);
  if (!source) return false;
  *mask = source->load(std::memory_order_relaxed);
  return true;
}

bool PassesStrict(uint32_t category) {
  uint32_t mask;
  return ReadLogMask(&mask) && (mask & category) == category;
}

bool PassesMasked(uint32_t category) {
  uint32_t mask;
  return ReadLogMask(&mask) && ((mask & 0x80000000u) || (mask & category) == category);
}

}  // namespace

void SetLogMaskSource(const std::atomic<uint32_t>* mask) {
  g_mask_source.store(mask, std::memory_order_release);
}

uint32_t GetLogMask() {
  uint32_t mask = 0;
  ReadLogMask(&mask);
  return mask;
}

void LogWriter::WriteLineV(const char* format, va_list args) {
  char stack[256];
  std::string spill;
  std::string_view line = VFormatToBufferOrString(stack, sizeof stack, &spill, format, args);
  WriteLine(line.data(), line.size());
}

void LogWriter::WriteHeadedLineV(const char* head_format, va_list head_args, const char* format,
                                 va_list args) {
  char stack[256];
  SpillingSink sink(stack, sizeof stack, 0, 0, HeapSink::kLimit);
  sink.Format(head_format, head_args);
  sink.Format(format, args);
  const char* text = sink.Finish();
  WriteLine(text, static_cast<size_t>(sink.position()));
}

void LogLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLineV(format, args);
  va_end(args);
}

void LogMasked(uint32_t category, const char* format, ...) {
  if (!PassesMasked(category)) return;
  va_list args;
  va_start(args, format);
  LogLineV(format, args);
  va_end(args);
}

void LogMaskedStrictV(uint32_t category, const char* format, va_list args) {
  if (PassesStrict(category)) LogLineV(format, args);
}

void LogMaskedStrict(uint32_t category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMaskedStrictV(category, format, args);
  va_end(args);
}

void LogHeadedV(LogFilter filter, uint32_t category, const char* format, va_list args,
                const char* head_format, ...) {
  if (filter == LogFilter::kMasked && !PassesMasked(category)) return;
  if (filter == LogFilter::kStrict && !PassesStrict(category)) return;
  va_list head_args;
  va_start(head_args, head_format);
  LogHeadedLineV(head_format, head_args, format, args);
  va_end(head_args);
}

void LogText(const char* text) { WriteLogLine(text, -1); }

void LogMaskedText(uint32_t category, const char* text) {
  if (PassesStrict(category)) LogText(text);
}

}  // namespace zuza
