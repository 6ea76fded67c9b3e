#pragma once
// ProfilerMessage: one timing sample of the profiler (core/profiler.h). It is
// started on any thread, finished once by the thread that started it, then
// handed to the profiler's writer, which alone reads it from then on.
//
// Format writes the sample's line of profiler.dat; it is virtual so that a
// kind of sample may format itself differently.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zuza {

class ProfilerMessage {
 public:
  // Starts the sample now (monotonic microseconds); the text is copied.
  ProfilerMessage(int32_t kind, std::optional<std::string_view> text);
  virtual ~ProfilerMessage() = default;
  ProfilerMessage(const ProfilerMessage&) = delete;
  ProfilerMessage& operator=(const ProfilerMessage&) = delete;

  // Records the caller's amount and the end time.
  void Finish(uint64_t size);

  // Writes the line into destination, never more than its size; the number
  // of bytes written. A plain sample is "start end size kind\r\n", cut to
  // the space; a sample with text is the head "start end size kind " and the
  // text and "\r\n" when all of it fits, else the head alone (cut as well).
  virtual size_t Format(std::span<char> destination) const;

  uint64_t start() const { return start_; }
  uint64_t end() const { return end_; }
  uint64_t size() const { return size_; }
  int32_t kind() const { return kind_; }
  const std::optional<std::string>& text() const { return text_; }

 private:
  uint64_t start_;
  uint64_t end_ = 0;  // 0 until finished
  uint64_t size_ = 0;
  int32_t kind_;
  std::optional<std::string> text_;
};

}  // namespace zuza
