#include "core/profiler_writer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/profiler_message.h"
#include "files/file_copy.h"
#include "platform/clock_cache.h"
#include "platform/descriptor_io.h"

namespace zuza {

ProfilerWriter::ProfilerWriter() : last_rotation_(CachedNowSeconds) {}

void ProfilerWriter::Open(std::string path) {
  path_ = std::move(path);
  OpenFile();
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  AppendTimestamp();
}

void ProfilerWriter::Write(std::span<const std::shared_ptr<ProfilerMessage>> samples) {
  for (const std::shared_ptr<ProfilerMessage>& sample : samples) {
    fill_ += sample->Format(std::span<char>(buffer_).subspan(fill_));
    if (fill_ > kFlushThreshold && IsOpen()) Flush();
  }
  const int64_t now = CachedNowSeconds;
  if (now - last_rotation_ > kRotationSeconds) Rotate(now);
}

void ProfilerWriter::Close() {
  if (IsOpen()) Flush();
  fill_ = 0;
  file_.Reset();
}

void ProfilerWriter::OpenFile() {
  file_ = OpenFileForMode(path_.c_str(), OpenMode::kNewFile);
}

void ProfilerWriter::AppendTimestamp() {
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%" PRIu64 "\r\n", static_cast<uint64_t>(CachedNowSeconds));
  const size_t count = std::min(static_cast<size_t>(length), buffer_.size() - fill_);
  std::memcpy(buffer_.data() + fill_, line, count);
  fill_ += count;
}

void ProfilerWriter::Flush() {
  // A failed write loses this block only; the next ones are still tried.
  WriteFileDescriptor(file_.Get(), buffer_.data(), fill_, nullptr);
  fill_ = 0;
}

void ProfilerWriter::Rotate(int64_t now) {
  if (IsOpen()) {
    Flush();
    file_.Reset();
    MoveFileReplacing(path_.c_str(), (path_ + ".old").c_str());
  } else {
    fill_ = 0;
  }
  AppendTimestamp();
  OpenFile();
  last_rotation_ = now;
}

}  // namespace zuza
