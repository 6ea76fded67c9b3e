#pragma once
// SocketTable: the process-wide table of live sockets and the epoll set that
// watches them, with the state of the current dispatch pass.
//
// Order is insertion order, except that a removal moves the last socket into
// the freed place. Network thread only, or with the network lock held; the
// wait alone runs without the lock, so its events are only taken over (and
// cleared of sockets closed meanwhile) once the lock is held.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/no_destructor.h"
#include "platform/unique_fd.h"
#include "settings/settings_view_slot.h"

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

  // Waits up to timeout_ms for events, without the network lock: their
  // count, 0 when interrupted by a signal, -1 on failure. The events wait
  // aside until DispatchEvents takes them.
  int Wait(int timeout_ms);
  // With the network lock: takes the events of the last wait, less those of
  // sockets closed since it began, and hands each to its socket, skipping
  // those whose socket is closed earlier in the pass.
  void DispatchEvents();
  // One walk: on a tick counts the timeouts down (OnTimeout at 0), and
  // processes the sockets with the check flag.
  void Sweep(bool tick);
  // Whether some socket wants the loop back soon (Socket::NeedsPromptVisit).
  bool AnyNeedsPromptVisit() const;

  // Socket's bookkeeping.
  void Add(Socket* socket);
  void Remove(Socket* socket);
  void CancelPendingEvents(const Socket* socket);
  // A new descriptor of the socket (or a new socket at a closed one's
  // address) joins the epoll set: the running wait may report it, and its
  // events must not be dropped as those of the descriptor closed before.
  void OnDescriptorRegistered(const Socket* socket);

  // Tests: puts events in place of a wait's result.
  void SetEventsForTest(const epoll_event* events, int count);

  // The settings every socket reads, live (see Network_SetSettings). Any
  // thread.
  void SetSettings(std::optional<SettingsView> settings) { settings_.Set(settings); }
  const SettingsViewSlot& settings() const { return settings_; }

 private:
  // A socket closed (with the lock) while a wait may have been collecting
  // its events.
  struct Closed {
    const Socket* socket;
    uint64_t wait;
  };

  friend class NoDestructor<SocketTable>;

  SocketTable();
  ~SocketTable();

  SettingsViewSlot settings_;
  std::vector<Socket*> sockets_;
  UniqueFd epoll_;
  // The waiting thread's own: what the last wait collected.
  std::unique_ptr<epoll_event[]> waited_;
  int waited_count_ = 0;
  // Counts the waits; bumped before each begins. A socket whose descriptor
  // left the epoll set before the bump cannot be among that wait's events.
  std::atomic<uint64_t> wait_number_{0};
  // With the lock: sockets closed since the current wait began.
  std::vector<Closed> closed_since_wait_;
  // With the lock: the events being dispatched, the index of the current one
  // and their count; the count is 0 once a pass is over.
  std::unique_ptr<epoll_event[]> events_;
  int current_event_ = 0;
  int event_count_ = 0;
  bool dispatching_ = false;
};

// Removes the socket from the table and deletes it (network thread).
void DeleteSocket(Socket* socket);

}  // namespace zuza
