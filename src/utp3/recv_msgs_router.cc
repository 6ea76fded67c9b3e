#include "utp3/recv_msgs_router.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "arena/arena_block.h"
#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

namespace {

// Gives up buffer references a run of same-block records at a time.
class BlockReleaser {
 public:
  ~BlockReleaser() { Flush(); }
  void Release(Arena::Ptr& buffer) {
    ArenaBlock* block = buffer.Detach();
    if (!block) return;
    if (block != block_) {
      Flush();
      block_ = block;
    }
    ++count_;
  }

 private:
  void Flush() {
    if (block_) block_->DropUses(count_);
    block_ = nullptr;
    count_ = 0;
  }

  ArenaBlock* block_ = nullptr;
  uint64_t count_ = 0;
};

}  // namespace

RecvMsgsRouter::RecvMsgsRouter(SocketList& list, RecvMsgsFromSocketThreads& hand_over,
                               ICtxEventHandler& handler)
    : list_(list),
      slot_(list.Register()),
      hand_over_(hand_over),
      handler_(handler),
      last_slot_(std::max<uint64_t>(hand_over.config().max_socket_threads, 1) - 1) {}

RecvMsgsRouter::~RecvMsgsRouter() {
  list_.Release(slot_);
}

bool RecvMsgsRouter::ServeOnce() {
  RefreshTables();
  const std::optional<size_t> slot = hand_over_.FindPublished(last_slot_);
  if (!slot) return false;
  RecvMsgsFromSocketThreads::Batch& batch = hand_over_.PublishedBatch(*slot);
  ProcessBatch(std::span(batch.records.data(), batch.count), handler_.Now());
  hand_over_.EmptySlot(*slot);
  last_slot_ = *slot;
  return true;
}

bool RecvMsgsRouter::RefreshTables() {
  if (list_.version() == slot_.seen_version.load(std::memory_order_acquire)) return false;
  list_.Refresh(slot_);
  connected_.clear();
  listening_.clear();
  for (Socket* socket : slot_.snapshot) (socket->IsListening() ? listening_ : connected_).push_back(socket);
  std::stable_sort(connected_.begin(), connected_.end(), [](const Socket* a, const Socket* b) {
    return CompareAddresses(a->RemoteAddress(), b->RemoteAddress()) < 0;
  });
  return true;
}

void RecvMsgsRouter::ProcessBatch(std::span<ReceiveMessageRecord> records, int64_t now_us) {
  batch_unknown_ = 0;
  batch_misfit_ = 0;
  batch_u3pkts_ = 0;
  const uint64_t packet_size = hand_over_.config().max_packet_size_with_headers;
  {
    // Commits what it gave a socket when it leaves it, at the latest at the
    // batch's end, so that no socket waits for the next batch to see its
    // datagrams.
    SocketReceiveSession session;
    bool bound_by_listener = false;
    for (ReceiveMessageRecord& record : records) {
      const std::optional<SockAddr> source = SockAddr::FromSystem(record.source);
      std::optional<ParsedPacket> packet;
      if (source && record.data && record.length <= packet_size) {
        packet = ParsePacket(std::span<const uint8_t>(record.data, record.length));
      }
      if (packet &&
          Route(session, bound_by_listener, *source, packet->header.connection_id(), record, now_us)) {
        continue;
      }
      handler_.QueueForeignDatagram(record);
      ++batch_unknown_;
    }
  }
  BlockReleaser releaser;
  for (ReceiveMessageRecord& record : records) releaser.Release(record.buffer);

  unknown_.fetch_add(batch_unknown_, std::memory_order_relaxed);
  misfit_.fetch_add(batch_misfit_, std::memory_order_relaxed);
  u3pkts_.fetch_add(batch_u3pkts_, std::memory_order_relaxed);
  if (batch_unknown_ != 0) handler_.CommitForeignDatagrams();
}

bool RecvMsgsRouter::Route(SocketReceiveSession& session, bool& bound_by_listener, const SockAddr& source,
                           uint16_t connection_id, ReceiveMessageRecord& record, int64_t now_us) {
  // A socket found by a fresh lookup owns the datagram, so a second try is
  // the last: should it still disown it, the datagram is foreign.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ++batch_u3pkts_;
    if (!session.socket() || bound_by_listener) {
      const std::optional<Binding> binding = Lookup(source, connection_id);
      if (!binding) {
        session.Leave();
        return false;
      }
      session.Bind(*binding->socket);
      bound_by_listener = binding->by_listener;
    }
    switch (session.Accept(source, record.buffer, std::span(record.data, record.length), now_us)) {
      case AcceptResult::Taken:
        return true;
      case AcceptResult::Refused:
        ++batch_misfit_;
        return true;
      case AcceptResult::NotMine:
        session.Leave();
        break;
    }
  }
  return false;
}

std::optional<RecvMsgsRouter::Binding> RecvMsgsRouter::Lookup(const SockAddr& source,
                                                              uint16_t connection_id) const {
  auto candidate = std::lower_bound(connected_.begin(), connected_.end(), source,
                                    [](const Socket* socket, const SockAddr& address) {
                                      return CompareAddresses(socket->RemoteAddress(), address) < 0;
                                    });
  for (; candidate != connected_.end() && CompareAddresses((*candidate)->RemoteAddress(), source) == 0;
       ++candidate) {
    if ((*candidate)->ConnectionId() == connection_id && (*candidate)->RemoteAddress() == source) {
      return Binding{*candidate, false};
    }
  }
  for (Socket* socket : listening_) {
    if (socket->ConnectionId() == connection_id && socket->RemoteAddress() == source)
      return Binding{socket, true};
  }
  if (listening_.empty()) return std::nullopt;
  return Binding{listening_.front(), true};
}

void RecvMsgsRouter::DumpCounters(std::ostream& out) {
  out << " u3pkts=" << u3pkts_.exchange(0, std::memory_order_relaxed)
      << " misfit=" << misfit_.exchange(0, std::memory_order_relaxed)
      << " unknown=" << unknown_.exchange(0, std::memory_order_relaxed);
}

}  // namespace Utp3

}  // namespace zuza
