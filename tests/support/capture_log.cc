#include "support/capture_log.h"

#include <chrono>

namespace zuza {

// Installed once built: another thread may write a line through it at once.
CaptureLog::CaptureLog(bool stream_open) : stream_open_(stream_open) { previous_ = InstallLogWriter(this); }

CaptureLog::~CaptureLog() { InstallLogWriter(previous_); }

void CaptureLog::WriteLine(const char* text, size_t len) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.emplace_back(text, len);
  written_.notify_all();
}

std::vector<std::string> CaptureLog::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool CaptureLog::Contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ContainsLocked(text);
}

bool CaptureLog::WaitFor(const std::string& text) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return written_.wait_for(lock, std::chrono::seconds(20), [&] { return ContainsLocked(text); });
}

bool CaptureLog::ContainsLocked(const std::string& text) const {
  for (const std::string& line : lines_)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

void CaptureLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace zuza
