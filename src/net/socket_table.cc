#include "net/socket_table.h"

#include <sys/epoll.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/no_destructor.h"
#include "net/socket.h"

namespace zuza {

namespace {

constexpr size_t kInitialCapacity = 512;

}  // namespace

SocketTable& SocketTable::Get() {
  // Never destroyed: sockets may outlive static destruction order.
  static NoDestructor<SocketTable> table;
  return *table;
}

SocketTable::SocketTable() : waited_(new epoll_event[kMaxEvents]()), events_(new epoll_event[kMaxEvents]()) {}

SocketTable::~SocketTable() = default;

bool SocketTable::OpenEpoll() {
  epoll_.Reset(epoll_create(kMaxEvents));
  return epoll_.IsValid();
}

void SocketTable::Clear() {
  for (Socket* socket : sockets_) socket->table_index_ = Socket::kNotInTable;
  sockets_.clear();
}

void SocketTable::ReleaseStorage() {
  if (LOG_ASSERT(sockets_.empty())) std::vector<Socket*>().swap(sockets_);
}

void SocketTable::Add(Socket* socket) {
  if (sockets_.capacity() == 0) sockets_.reserve(kInitialCapacity);
  OnDescriptorRegistered(socket);
  socket->table_index_ = sockets_.size();
  sockets_.push_back(socket);
}

void SocketTable::Remove(Socket* socket) {
  const size_t index = socket->table_index_;
  if (!LOG_ASSERT(index < sockets_.size() && sockets_[index] == socket)) return;
  socket->table_index_ = Socket::kNotInTable;
  Socket* last = sockets_.back();
  sockets_.pop_back();
  if (last == socket) return;
  sockets_[index] = last;
  last->table_index_ = index;
  last->UpdateEvents();
}

void SocketTable::CancelPendingEvents(const Socket* socket) {
  if (dispatching_) {
    // Closed by a socket earlier in the pass: its events ahead are dropped.
    for (int i = current_event_ + 1; i < event_count_; ++i) {
      if (events_[i].data.ptr == socket) events_[i].data.ptr = nullptr;
    }
    return;
  }
  // Between waits, or during one (the waiting thread does not hold the
  // lock): the dispatch of that wait drops the socket's events.
  const uint64_t wait = wait_number_.load(std::memory_order_seq_cst);
  if (!closed_since_wait_.empty() && closed_since_wait_.back().wait != wait) closed_since_wait_.clear();
  closed_since_wait_.push_back({socket, wait});
}

void SocketTable::OnDescriptorRegistered(const Socket* socket) {
  std::erase_if(closed_since_wait_, [socket](const Closed& closed) { return closed.socket == socket; });
}

int SocketTable::Wait(int timeout_ms) {
  wait_number_.fetch_add(1, std::memory_order_seq_cst);
  const int count = epoll_wait(epoll_.Get(), waited_.get(), kMaxEvents, timeout_ms);
  waited_count_ = count > 0 ? count : 0;
  if (count < 0) return errno == EINTR ? 0 : -1;
  return count;
}

void SocketTable::SetEventsForTest(const epoll_event* events, int count) {
  wait_number_.fetch_add(1, std::memory_order_seq_cst);
  waited_count_ = count < kMaxEvents ? count : kMaxEvents;
  for (int i = 0; i < waited_count_; ++i) waited_[i] = events[i];
}

void SocketTable::DispatchEvents() {
  std::swap(events_, waited_);
  event_count_ = waited_count_;
  waited_count_ = 0;
  const uint64_t wait = wait_number_.load(std::memory_order_relaxed);
  for (const Closed& closed : closed_since_wait_) {
    if (closed.wait != wait) continue;
    for (int i = 0; i < event_count_; ++i) {
      if (events_[i].data.ptr == closed.socket) events_[i].data.ptr = nullptr;
    }
  }
  closed_since_wait_.clear();
  dispatching_ = true;
  for (current_event_ = 0; current_event_ < event_count_; ++current_event_) {
    const epoll_event& event = events_[current_event_];
    auto* socket = static_cast<Socket*>(event.data.ptr);
    if (!socket) continue;
    const size_t index = socket->table_index_;
    if (!LOG_ASSERT(index < sockets_.size() && sockets_[index] == socket)) continue;
    sockets_[index]->DispatchEvent(event.events);
  }
  event_count_ = 0;
  current_event_ = 0;
  dispatching_ = false;
}

void SocketTable::Sweep(bool tick) {
  size_t index = 0;
  while (index < sockets_.size()) {
    Socket* socket = sockets_[index];
    if (tick && socket->timeout_ != 0 && --socket->timeout_ == 0) socket->OnTimeout();
    // OnTimeout may have changed the table (it may delete other sockets).
    if (index >= sockets_.size() || sockets_[index] != socket) continue;
    if ((socket->state_flags_ & Socket::kCheckPending) && socket->Process()) {
      continue;  // the moved last socket now sits here, not yet visited
    }
    ++index;
  }
}

bool SocketTable::AnyNeedsPromptVisit() const {
  for (const Socket* socket : sockets_) {
    if (socket->NeedsPromptVisit()) return true;
  }
  return false;
}

void DeleteSocket(Socket* socket) {
  if (socket->table_index() != Socket::kNotInTable) SocketTable::Get().Remove(socket);
  delete socket;
}

}  // namespace zuza
