#pragma once
// DataPipeTimer: the timer of one pipe, held through a shared pointer; the
// thread timer behind an implementation is cancelled when the last
// reference goes. Implementations call Fire on the owning pipe's thread.

#include <cstdint>

namespace zuza {

class DataPipe;

class DataPipeTimer {
 public:
  // Calls the owner's OnTimer when there is an owner.
  virtual void Fire();
  virtual void SetInterval(uint64_t microseconds) = 0;
  virtual ~DataPipeTimer();

  DataPipe* owner() const { return owner_; }

 private:
  // DataPipe::SetTimer makes a pipe the owner; a pipe that goes away while
  // the timer lives on clears it.
  friend class DataPipe;
  DataPipe* owner_ = nullptr;  // not owning
};

}  // namespace zuza
