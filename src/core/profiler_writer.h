#pragma once
// ProfilerWriter: what the profiler's writer thread keeps between passes: the
// text buffer, profiler.dat and the time of its last rotation. Only that
// thread uses it (or the owner while the thread is stopped).
//
// profiler.dat is text lines ending in "\r\n": every file begins with a
// timestamp line (CachedNowSeconds), then one line per sample
// (ProfilerMessage::Format). Text goes to the file in blocks, once the buffer
// holds more than kFlushThreshold bytes, at a rotation and at Close. Every
// kRotationSeconds the file moves to profiler.dat.old and a new one begins.
//
// While the file cannot be opened, text stays in the buffer until it is full;
// then lines are cut to the space left. A rotation tries to open a new file
// and drops what the buffer held for the one that could not be opened, so a
// file still begins with its timestamp line.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace zuza {

class ProfilerMessage;

class ProfilerWriter {
 public:
  static constexpr size_t kBufferSize = 2107392;        // 2 MiB and 10 KiB
  static constexpr size_t kFlushThreshold = 2097152;    // written once the fill passes it
  static constexpr int64_t kRotationSeconds = 600;      // rotated once more than this passed

  // The rotation clock starts now.
  ProfilerWriter();

  // Opens (replaces) the file at the path and adds a timestamp line.
  void Open(std::string path);
  // Adds the samples' lines, writing full blocks; then rotates when due.
  void Write(std::span<const std::shared_ptr<ProfilerMessage>> samples);
  // Writes what the buffer holds (when the file is open), empties it and
  // closes the file.
  void Close();

  bool IsOpen() const { return file_.IsValid(); }
  size_t fill() const { return fill_; }

 private:
  void OpenFile();
  void AppendTimestamp();
  void Flush();
  void Rotate(int64_t now);

  std::string path_;
  UniqueFd file_;
  std::vector<char> buffer_;  // kBufferSize bytes once first used
  size_t fill_ = 0;
  int64_t last_rotation_;
};

}  // namespace zuza
