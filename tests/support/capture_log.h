#pragma once
// Captures every log line for its lifetime.
//
// The process-wide writer a capture installs is a forwarder that is never
// destroyed: another thread may already hold it when a capture ends, and its
// line then goes to the enclosing capture (or the writer from before) rather
// than into a destroyed object.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstddef>
#include <string>
#include <vector>

#include "base/log.h"

namespace zuza {

class CaptureLog {
 public:
  explicit CaptureLog(bool stream_open = true);
  ~CaptureLog();
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  std::vector<std::string> Lines() const;
  // True when some line contains the text.
  bool Contains(const std::string& text) const;
  // The lines that contain the text.
  size_t CountLines(const std::string& text) const;
  // True when the texts are found in that order, each in a later line than
  // the one before.
  bool ContainsInOrder(const std::vector<std::string>& texts) const;
  // Waits until some line contains the text; false after 20 s.
  bool WaitFor(const std::string& text) const;
  void Clear();

  // The forwarder's calls, under its lock.
  void Append(const char* text, size_t len);
  bool stream_open() const { return stream_open_; }

 private:
  bool ContainsLocked(const std::string& text) const;

  const bool stream_open_;
  // The capture this one interrupts; null for the outermost.
  CaptureLog* enclosing_ = nullptr;
  // The writer installed before the outermost capture (null: standard error).
  LogWriter* previous_writer_ = nullptr;

  // The lines and their lock live on the heap, where freeing them ends the
  // lock for ThreadSanitizer. Captures sit on the stack, and std::mutex's
  // destructor tells the tool nothing: a later object's mutex at the same
  // stack address would inherit this lock's place after the forwarder's, and
  // the tool would report a cycle between two different locks.
  struct State {
    std::mutex mutex;
    std::condition_variable written;
    std::vector<std::string> lines;
  };
  const std::unique_ptr<State> state_ = std::make_unique<State>();
};

}  // namespace zuza
