#include "support/capture_log.h"

#include <chrono>
#include <cstdio>

namespace zuza {
namespace {

class Forwarder : public LogWriter {
 public:
  void WriteLine(const char* text, size_t len) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (target) {
      target->Append(text, len);
    } else if (outer) {
      outer->WriteLine(text, len);
    } else {
      fprintf(stderr, "%.*s\n", static_cast<int>(len), text);
    }
  }

  bool IsStreamOpen() override {
    std::lock_guard<std::mutex> lock(mutex);
    if (target) return target->stream_open();
    return outer ? outer->IsStreamOpen() : true;
  }

  std::mutex mutex;
  CaptureLog* target = nullptr;
  LogWriter* outer = nullptr;
};

Forwarder& GetForwarder() {
  static Forwarder* forwarder = new Forwarder;
  return *forwarder;
}

}  // namespace

CaptureLog::CaptureLog(bool stream_open) : stream_open_(stream_open) {
  Forwarder& forwarder = GetForwarder();
  std::lock_guard<std::mutex> lock(forwarder.mutex);
  enclosing_ = forwarder.target;
  forwarder.target = this;
  if (!enclosing_) {
    previous_writer_ = InstallLogWriter(&forwarder);
    forwarder.outer = previous_writer_;
  }
}

CaptureLog::~CaptureLog() {
  Forwarder& forwarder = GetForwarder();
  std::lock_guard<std::mutex> lock(forwarder.mutex);
  forwarder.target = enclosing_;
  if (!enclosing_) InstallLogWriter(previous_writer_);
}

void CaptureLog::Append(const char* text, size_t len) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->lines.emplace_back(text, len);
  state_->written.notify_all();
}

std::vector<std::string> CaptureLog::Lines() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

bool CaptureLog::Contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return ContainsLocked(text);
}

size_t CaptureLog::CountLines(const std::string& text) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  size_t count = 0;
  for (const std::string& line : state_->lines) count += line.find(text) != std::string::npos;
  return count;
}

bool CaptureLog::ContainsInOrder(const std::vector<std::string>& texts) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto wanted = texts.begin();
  for (const std::string& line : state_->lines) {
    if (wanted == texts.end()) break;
    if (line.find(*wanted) != std::string::npos) ++wanted;
  }
  return wanted == texts.end();
}

bool CaptureLog::WaitFor(const std::string& text) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->written.wait_for(lock, std::chrono::seconds(20), [&] { return ContainsLocked(text); });
}

bool CaptureLog::ContainsLocked(const std::string& text) const {
  for (const std::string& line : state_->lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

void CaptureLog::Clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace zuza
