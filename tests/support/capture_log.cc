#include "support/capture_log.h"

namespace zuza {

// Installed once built: another thread may write a line through it at once.
CaptureLog::CaptureLog(bool stream_open) : stream_open_(stream_open) { previous_ = InstallLogWriter(this); }

CaptureLog::~CaptureLog() { InstallLogWriter(previous_); }

void CaptureLog::WriteLine(const char* text, size_t len) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.emplace_back(text, len);
}

std::vector<std::string> CaptureLog::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool CaptureLog::Contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& line : lines_)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

void CaptureLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace zuza
