#include "utp3/log_sink.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace zuza {

namespace Utp3 {

namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& CurrentSink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void LogToSink(std::string_view text) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  const LogSink& sink = CurrentSink();
  if (sink) {
    sink(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

LogSink SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  return std::exchange(CurrentSink(), std::move(sink));
}

}  // namespace Utp3

}  // namespace zuza
