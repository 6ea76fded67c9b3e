#pragma once
// DataPipeMessageThread: the to-different-thread pipe whose upper thread is
// the one of a DataPipeThreadConfig: the core message thread with the
// default config, another thread's loop with its own.

#include <functional>

#include "net/data_pipe_to_different_thread.h"

namespace zuza {

struct DataPipeThreadConfig;

class DataPipeMessageThread : public DataPipeToDifferentThread {
 public:
  // The config must outlive the pipe.
  explicit DataPipeMessageThread(const DataPipeThreadConfig& config);
  ~DataPipeMessageThread() override;

  void PostToThread(std::function<void()> function) override;
  bool IsThreadRunning() override;

  const DataPipeThreadConfig& config() const { return *config_; }

 private:
  const DataPipeThreadConfig* config_;  // not owning
};

}  // namespace zuza
