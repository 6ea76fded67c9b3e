#include "net/socket_table.h"

#include <sys/epoll.h>

#include <cerrno>

#include "base/log.h"
#include "net/socket.h"

namespace zuza {

namespace {

constexpr size_t kInitialCapacity = 512;

}  // namespace

SocketTable& SocketTable::Get() {
  // Never destroyed: sockets may outlive static destruction order.
  static auto* table = new SocketTable();
  return *table;
}

SocketTable::SocketTable() : events_(new epoll_event[kMaxEvents]()) {}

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
  // Between a wait and its dispatch (another thread may hold the network lock
  // then) every waited event is still pending.
  for (int i = dispatching_ ? current_event_ + 1 : 0; i < event_count_; ++i) {
    if (events_[i].data.ptr == socket) events_[i].data.ptr = nullptr;
  }
}

int SocketTable::Wait(int timeout_ms) {
  int count = epoll_wait(epoll_.Get(), events_.get(), kMaxEvents, timeout_ms);
  if (count < 0) return errno == EINTR ? 0 : -1;
  event_count_ = count;
  return count;
}

void SocketTable::SetEventsForTest(const epoll_event* events, int count) {
  for (int i = 0; i < count && i < kMaxEvents; ++i) events_[i] = events[i];
  event_count_ = count < kMaxEvents ? count : kMaxEvents;
}

void SocketTable::DispatchEvents() {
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

void DeleteSocket(Socket* socket) {
  if (socket->table_index() != Socket::kNotInTable) SocketTable::Get().Remove(socket);
  delete socket;
}

}  // namespace zuza
