#pragma once
// RecvMsgsRouter: what the receive thread does with the batches the
// socket-read threads hand over. Each datagram's kind and length are checked;
// a valid one goes to the socket it belongs to, found by source address and
// connection id among the connected sockets, else to a listener; anything
// else is foreign and goes back to the event handler for the owner's other
// transports. The router keeps its own tables of the context's sockets,
// rebuilt when the socket list's version changes.
//
// Threads: everything on the receive thread, except DumpCounters (any
// thread). The socket list outlives the router, and the event handler
// outlives it too. The tables' raw pointers stay valid because the list
// does not let a socket go before the router refreshed past its removal.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "utp3/ctx_event_handler.h"
#include "utp3/receive_message_record.h"
#include "utp3/recv_msgs_from_socket_threads.h"
#include "utp3/shared_socket_list.h"
#include "utp3/sock_addr.h"
#include "utp3/socket.h"

namespace zuza {

namespace Utp3 {

class RecvMsgsRouter {
 public:
  using SocketList = SharedSocketList<Socket>;

  // Registers a user slot in list (throws "Too many users for this
  // SharedSocketList instance" when none is left) and releases it at the
  // end.
  RecvMsgsRouter(SocketList& list, RecvMsgsFromSocketThreads& hand_over, ICtxEventHandler& handler);
  ~RecvMsgsRouter();
  RecvMsgsRouter(const RecvMsgsRouter&) = delete;
  RecvMsgsRouter& operator=(const RecvMsgsRouter&) = delete;

  // One pass of the receive thread: refreshes the tables when the list
  // changed, then routes the next published batch after the one served
  // last, at the handler's time, and empties its slot. False when no batch
  // was published: the thread then idles on the hand-over's waiter.
  bool ServeOnce();
  // Rebuilds the tables when the list's version differs from the one seen;
  // true when it did.
  bool RefreshTables();
  // Routes the datagrams of records received at now_us and gives up every
  // buffer reference the records still hold, one atomic subtraction per
  // run of records from the same block.
  void ProcessBatch(std::span<ReceiveMessageRecord> records, int64_t now_us);

  // Appends " u3pkts=", " misfit=" and " unknown=" with their counts and
  // clears them.
  void DumpCounters(std::ostream& out);

 private:
  struct Binding {
    Socket* socket;
    bool by_listener;
  };

  // The socket a datagram from source with connection_id belongs to.
  std::optional<Binding> Lookup(const SockAddr& source, uint16_t connection_id) const;
  // Hands a valid datagram to its socket through session, looking it up
  // when needed; false when no socket takes it.
  bool Route(SocketReceiveSession& session, bool& bound_by_listener, const SockAddr& source,
             uint16_t connection_id, ReceiveMessageRecord& record, int64_t now_us);

  SocketList& list_;
  SocketList::UserSlot& slot_;
  RecvMsgsFromSocketThreads& hand_over_;
  ICtxEventHandler& handler_;
  // Sockets that do not listen, in CompareAddresses order of their remote
  // address; listening sockets in the list's order.
  std::vector<Socket*> connected_;
  std::vector<Socket*> listening_;
  // The slot served last; the search for the next batch starts after it.
  size_t last_slot_;
  // Foreign datagrams, datagrams a socket refused and the engine's own.
  std::atomic<uint64_t> unknown_{0};
  std::atomic<uint64_t> misfit_{0};
  std::atomic<uint64_t> u3pkts_{0};
  // The current batch's counts, added to the counters at its end.
  uint64_t batch_unknown_ = 0;
  uint64_t batch_misfit_ = 0;
  uint64_t batch_u3pkts_ = 0;
};

}  // namespace Utp3

}  // namespace zuza
