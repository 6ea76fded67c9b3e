#pragma once
// Installs itself as the log writer for its lifetime and keeps every line.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace zuza {

class CaptureLog : public LogWriter {
 public:
  explicit CaptureLog(bool stream_open = true);
  ~CaptureLog() override;

  void WriteLine(const char* text, size_t len) override;
  bool IsStreamOpen() override { return stream_open_; }

  std::vector<std::string> Lines() const;
  // True when some line contains the text.
  bool Contains(const std::string& text) const;
  // Waits until some line contains the text; false after 20 s.
  bool WaitFor(const std::string& text) const;
  void Clear();

 private:
  bool stream_open_;
  LogWriter* previous_;
  bool ContainsLocked(const std::string& text) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable written_;
  std::vector<std::string> lines_;
};

}  // namespace zuza
