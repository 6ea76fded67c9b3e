#pragma once
// DataPipeMsgThreadTimer: the pipe timer that fires on the thread of a
// DataPipeThreadConfig (the core message thread with the default config).
// Each arming fires once; the owner re-arms it for another period. The
// thread's timer list holds the thread timer weakly, so dropping it here
// (SetInterval(0), or the last reference to this object) cancels it.
//
// Threads: SetInterval, the destructor and the firing all run on the
// config's thread.

#include <cstdint>
#include <memory>

#include "net/data_pipe_timer.h"

namespace zuza {

class Timer;
struct DataPipeThreadConfig;

class DataPipeMsgThreadTimer : public DataPipeTimer {
 public:
  // The config must outlive the timer.
  explicit DataPipeMsgThreadTimer(const DataPipeThreadConfig& config);
  ~DataPipeMsgThreadTimer() override;

  // 0 cancels; otherwise fires once that many microseconds from now,
  // replacing an earlier arming.
  void SetInterval(uint64_t microseconds) override;

 private:
  std::shared_ptr<Timer> thread_timer_;  // empty while not armed
  const DataPipeThreadConfig* config_;   // not owning
};

}  // namespace zuza
