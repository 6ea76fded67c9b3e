#pragma once
// TrafficStatListener: where a torrent reports the file data that its
// connections moved, so that its owner can count it. The files controller
// hands a torrent the interface of its listener's owner (a checked cast of the
// listener, see files_controller_listener.h); a torrent without one counts
// nothing.
//
// Threads: called by whichever thread moved the bytes, so an implementation
// adds to counters that any thread may feed. Not owned by the torrent;
// implementers are never destroyed through this interface (hence the
// protected, non-virtual destructor).

#include <cstdint>

namespace zuza {

class TrafficStatListener {
 public:
  virtual void OnBytesSent(uint64_t bytes) = 0;
  virtual void OnBytesReceived(uint64_t bytes) = 0;

 protected:
  ~TrafficStatListener() = default;
};

}  // namespace zuza
