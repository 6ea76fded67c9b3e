#pragma once
// SocketTable: the process-wide table of live sockets and the epoll set that
// watches them, with the state of the current dispatch pass.
//
// Order is insertion order, except that a removal moves the last socket into
// the freed place. Network thread only, or with the network lock held.

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/unique_fd.h"

struct epoll_event;

namespace zuza {

class Socket;

class SocketTable {
 public:
  static constexpr int kMaxEvents = 512;

  static SocketTable& Get();

  // Creates the epoll set; false (errno set) when it cannot.
  bool OpenEpoll();
  int epoll_fd() const { return epoll_.Get(); }

  size_t size() const { return sockets_.size(); }
  bool empty() const { return sockets_.empty(); }
  Socket* at(size_t index) const { return sockets_[index]; }

  // Forgets every entry without touching the sockets (start-up).
  void Clear();
  // Frees the storage once the table is empty (shut-down).
  void ReleaseStorage();

  // Waits up to timeout_ms for events: their count, 0 when interrupted by a
  // signal, -1 on failure.
  int Wait(int timeout_ms);
  // Hands each event of the last wait to its socket, skipping those whose
  // socket was closed earlier in the pass.
  void DispatchEvents();
  // One walk: on a tick counts the timeouts down (OnTimeout at 0), and
  // processes the sockets with the check flag.
  void Sweep(bool tick);

  // Socket's bookkeeping.
  void Add(Socket* socket);
  void Remove(Socket* socket);
  void CancelPendingEvents(const Socket* socket);

  // Tests: puts events in place of a wait's result.
  void SetEventsForTest(const epoll_event* events, int count);

 private:
  SocketTable();
  ~SocketTable();

  std::vector<Socket*> sockets_;
  UniqueFd epoll_;
  std::unique_ptr<epoll_event[]> events_;
  // Index of the event being dispatched and the count of the last wait not
  // yet dispatched; both 0 once a pass is over.
  int current_event_ = 0;
  int event_count_ = 0;
  bool dispatching_ = false;
};

// Removes the socket from the table and deletes it (network thread).
void DeleteSocket(Socket* socket);

}  // namespace zuza
