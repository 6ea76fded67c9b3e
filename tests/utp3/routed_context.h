#pragma once
// A context whose datagrams arrive the way the service threads deliver
// them, all on the test's thread: read into the receive hand-over's batches
// as socket-read thread 0, then routed by the receive thread's router. The
// steps of the other service threads (tick, dispatch, acknowledgements,
// send thread 0's pass) run on demand; what the context sends is recorded
// by its TestCtxHandler.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "utp3/active_send_threads.h"
#include "utp3/config.h"
#include "utp3/context.h"
#include "utp3/context_test_support.h"
#include "utp3/receive_message_record.h"
#include "utp3/recv_msgs_from_socket_threads.h"
#include "utp3/recv_msgs_router.h"
#include "utp3/send_pass.h"
#include "utp3/sock_addr.h"
#include "utp3/socket.h"

namespace zuza {

namespace Utp3 {

// A datagram as the system returns it: sender and bytes.
struct ReceivedDatagram {
  SockAddr source;
  std::vector<uint8_t> bytes;
};

// The context and its receive path over any handler: TestCtxHandler, which
// records what is sent for the test to carry, or one over a real socket,
// whose datagrams ReadSocket takes in.
template <typename Handler>
class RoutedContextOn {
 public:
  RoutedContextOn(std::shared_ptr<Handler> context_handler, const ContextConfig& config)
      : handler(std::move(context_handler)),
        // The list's publications wait for the router to see them, which on
        // one thread it does in the list's pauses.
        context(Context::Create(config,
                                [this](std::chrono::microseconds) {
                                  if (router) router->RefreshTables();
                                })),
        reader(context->recv_hand_over(), 0, [](std::chrono::microseconds) {}),
        router(std::in_place, context->socket_list(), context->recv_hand_over(), *handler) {
    context->SetEventHandler(handler);
  }
  // The sockets, and with them the slices of the reader's blocks they hold,
  // go before the reader.
  ~RoutedContextOn() { context->ForceDisconnectSockets(); }
  RoutedContextOn(const RoutedContextOn&) = delete;
  RoutedContextOn& operator=(const RoutedContextOn&) = delete;

  // Reads the datagrams into the hand-over in the runs Prepare offers (a
  // datagram longer than a record's buffer is cut, as the system would)
  // and routes every published batch.
  void Receive(std::span<const ReceivedDatagram> datagrams) {
    size_t next = 0;
    while (next < datagrams.size()) {
      std::span<ReceiveMessageRecord> records = reader.Prepare();
      const size_t n = std::min(records.size(), datagrams.size() - next);
      for (size_t i = 0; i < n; ++i, ++next) {
        const ReceivedDatagram& datagram = datagrams[next];
        ReceiveMessageRecord& record = records[i];
        record.source = {};
        std::memcpy(&record.source, datagram.source.get(), datagram.source.SystemLength());
        record.length = std::min<uint64_t>(record.length, datagram.bytes.size());
        std::memcpy(record.data, datagram.bytes.data(), record.length);
      }
      reader.Commit(n);
      while (router->ServeOnce()) {
      }
    }
  }

  // Reads what waits in the handler's UDP socket 0 as socket-read thread 0
  // does, routing every published batch; returns how many datagrams.
  uint64_t ReadSocket() {
    uint64_t total = 0;
    for (;;) {
      std::span<ReceiveMessageRecord> records = reader.Prepare();
      const uint64_t n =
          handler->ReadPackets(0, records.data(), records.data() + records.size(), handler->Now());
      reader.Commit(n);
      if (n == 0) reader.PublishWaiting();
      while (router->ServeOnce()) {
      }
      total += n;
      if (n == 0) return total;
    }
  }

  // The other service threads' work at the handler's time: tick, every
  // socket's acknowledgements and dispatch step with one active send
  // thread, and send thread 0's pass.
  void Step() {
    const int64_t now = handler->Now();
    context->Tick(now, true);
    ActiveSendThreads threads(context->waiters());
    threads.Activate(now, 1, false);
    std::vector<SendSocketView*> views;
    for (Socket* socket : context->sockets()) {
      socket->GenerateAcks(now);
      socket->DispatchStep(now, threads);
      views.push_back(socket);
    }
    SendPass(*handler, 0, views);
  }

  std::string Counters() {
    std::ostringstream out;
    router->DumpCounters(out);
    return out.str();
  }

  SavedLogSink saved_sink;
  std::shared_ptr<Handler> handler;
  std::shared_ptr<Context> context;
  RecvMsgsFromSocketThreads::WriteIterator reader;
  std::optional<RecvMsgsRouter> router;
};

// On the fake clock, carried by hand.
class RoutedContext : public RoutedContextOn<TestCtxHandler> {
 public:
  explicit RoutedContext(const SockAddr& self, const ContextConfig& config = SmallRingContext())
      : RoutedContextOn(std::make_shared<TestCtxHandler>(self), config) {}
};

}  // namespace Utp3

}  // namespace zuza
