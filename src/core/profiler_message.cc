#include "core/profiler_message.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

size_t CopyCut(std::string_view text, std::span<char> destination) {
  const size_t count = std::min(text.size(), destination.size());
  std::memcpy(destination.data(), text.data(), count);
  return count;
}

}  // namespace

ProfilerMessage::ProfilerMessage(int32_t kind, std::optional<std::string_view> text)
    : start_(GetMonotonicMicroseconds()), kind_(kind) {
  if (text) text_.emplace(*text);
}

void ProfilerMessage::Finish(uint64_t size) {
  size_ = size;
  end_ = GetMonotonicMicroseconds();
}

size_t ProfilerMessage::Format(std::span<char> destination) const {
  // Three 20-digit numbers, an 11-character kind, blanks and the line end.
  char head[96];
  const int length = std::snprintf(head, sizeof head, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId32 "%s",
                                   start_, end_, size_, kind_, text_ ? " " : "\r\n");
  const std::string_view line(head, static_cast<size_t>(length));
  if (!text_ || line.size() + text_->size() + kLineEnd.size() > destination.size())
    return CopyCut(line, destination);
  size_t written = CopyCut(line, destination);
  written += CopyCut(*text_, destination.subspan(written));
  written += CopyCut(kLineEnd, destination.subspan(written));
  return written;
}

}  // namespace zuza
