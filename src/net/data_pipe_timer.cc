#include "net/data_pipe_timer.h"

#include "net/data_pipe.h"

namespace zuza {

void DataPipeTimer::Fire() {
  if (owner_) owner_->OnTimer();
}

DataPipeTimer::~DataPipeTimer() = default;

}  // namespace zuza
