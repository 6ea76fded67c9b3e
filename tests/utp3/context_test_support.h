#pragma once
// What the tests of the engine's sockets and context share: an event
// handler on a fake clock that records what the engine sends and logs and
// draws scripted random numbers, a socket owner that records its
// notifications, and a pair of contexts whose datagrams the test carries
// from one to the other by hand, on one thread.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arena/arena.h"
#include "arena/span_alloc.h"
#include "utp3/active_send_threads.h"
#include "utp3/config.h"
#include "utp3/context.h"
#include "utp3/ctx_event_handler.h"
#include "utp3/log_sink.h"
#include "utp3/packet_format.h"
#include "utp3/receive_message_record.h"
#include "utp3/recv_data_queue.h"
#include "utp3/ring_test_packet.h"
#include "utp3/send_pass.h"
#include "utp3/send_test_support.h"
#include "utp3/sock_addr.h"
#include "utp3/socket.h"

namespace zuza {

namespace Utp3 {

// One datagram the engine handed to its handler.
struct SentDatagram {
  SockAddr from;
  SockAddr to;
  std::vector<uint8_t> bytes;
  // Sent with SendTo (a reset to an address without a socket) rather than
  // by a send thread's batch.
  bool direct = false;

  PktType type() const { return static_cast<PktType>(bytes.at(0)); }
  PacketHeader header() const {
    return PacketHeader(std::span<const uint8_t, kPacketHeaderSize>(bytes.data(), kPacketHeaderSize));
  }
};

// The context's handler for tests on one thread: the clock is now_us, the
// random numbers come from random (then from a counter once it is empty),
// and every datagram sent, through a batch or SendTo, is recorded as sent
// from self.
class TestCtxHandler : public UnusedCtxEventHandler {
 public:
  explicit TestCtxHandler(const SockAddr& self_address) : self(self_address) {}

  uint64_t SendPackets(size_t, std::span<mmsghdr> batch) override {
    for (const mmsghdr& message : batch) {
      const std::vector<uint8_t> bytes = MessageBytes(message);
      SockAddr to;
      if (message.msg_hdr.msg_namelen == sizeof(sockaddr_in)) {
        sockaddr_in address;
        std::memcpy(&address, message.msg_hdr.msg_name, sizeof(address));
        to = SockAddr(address);
      } else if (message.msg_hdr.msg_namelen == sizeof(sockaddr_in6)) {
        sockaddr_in6 address;
        std::memcpy(&address, message.msg_hdr.msg_name, sizeof(address));
        to = SockAddr(address);
      }
      sent.push_back({self, to, {bytes.begin(), bytes.end()}, false});
    }
    return batch.size();
  }
  bool SendTo(const SockAddr& to, std::span<const uint8_t> datagram) override {
    sent.push_back({self, to, {datagram.begin(), datagram.end()}, true});
    return true;
  }
  int64_t Now() override { return now_us; }
  void Log(std::string_view text) override { logs.emplace_back(text); }
  uint32_t Random32() override {
    if (random.empty()) return next_random++;
    const uint32_t value = random.front();
    random.pop_front();
    return value;
  }
  void Wakeup() override { ++wakeups; }
  // Keeps a foreign datagram's bytes and drops its buffer, as the owner's
  // other transports would once done with it.
  void QueueForeignDatagram(ReceiveMessageRecord& record) override {
    foreign.emplace_back(record.data, record.data + record.length);
    record.buffer.Reset();
  }
  void CommitForeignDatagrams() override { ++foreign_commits; }

  // The recorded datagrams, which are then forgotten.
  std::vector<SentDatagram> TakeSent() { return std::exchange(sent, {}); }

  SockAddr self;
  int64_t now_us = 1000000;
  std::deque<uint32_t> random;
  uint32_t next_random = 0x5000;
  std::vector<SentDatagram> sent;
  std::vector<std::string> logs;
  uint64_t wakeups = 0;
  std::vector<std::vector<uint8_t>> foreign;
  uint64_t foreign_commits = 0;
};

// An owner that records what its socket tells it. A listener's owner sets
// accepted_handler on every socket it accepts.
class TestSocketHandler : public ISocketEventHandler {
 public:
  void OnData(std::span<RecvChunk> chunks) override {
    for (RecvChunk& chunk : chunks) {
      data.insert(data.end(), chunk.bytes.begin(), chunk.bytes.end());
      chunk.buffer.Reset();
    }
  }
  void OnWritable() override { ++writable; }
  void OnError(int32_t code, std::string_view text) override { errors.emplace_back(code, std::string(text)); }
  void OnAccept(const SockAddr& source, const std::shared_ptr<ISocket>& socket) override {
    accepted.push_back(socket);
    sources.push_back(source);
    if (accepted_handler) socket->SetEventHandler(accepted_handler);
  }
  void OnClose() override { ++closes; }

  std::vector<uint8_t> data;
  uint64_t writable = 0;
  std::vector<std::pair<int32_t, std::string>> errors;
  std::vector<std::shared_ptr<ISocket>> accepted;
  std::vector<SockAddr> sources;
  uint64_t closes = 0;
  std::shared_ptr<ISocketEventHandler> accepted_handler;
};

// Keeps the engine's log sink as it was before the test replaced it.
class SavedLogSink {
 public:
  SavedLogSink() : previous_(SetLogSink(nullptr)) { SetLogSink(previous_); }
  ~SavedLogSink() { SetLogSink(std::move(previous_)); }
  SavedLogSink(const SavedLogSink&) = delete;
  SavedLogSink& operator=(const SavedLogSink&) = delete;

 private:
  LogSink previous_;
};

// A context with its handler, and the steps of the service threads done on
// the test's thread.
class TestContext {
 public:
  explicit TestContext(const SockAddr& self, const ContextConfig& config = SmallRingContext())
      : handler(std::make_shared<TestCtxHandler>(self)),
        context(Context::Create(config, [](std::chrono::microseconds) {})) {
    context->SetEventHandler(handler);
  }

  // Every socket's dispatch step with one active send thread, the
  // acknowledgements, and send thread 0's pass.
  void Dispatch() {
    ActiveSendThreads threads(context->waiters());
    threads.Activate(handler->now_us, 1, false);
    std::vector<SendSocketView*> views;
    for (const std::shared_ptr<Socket>& socket : context->socket_list().sockets()) {
      socket->GenerateAcks(handler->now_us);
      socket->DispatchStep(handler->now_us, threads);
      views.push_back(socket.get());
    }
    SendPass(*handler, 0, views);
  }

  bool Tick() { return context->Tick(handler->now_us, true); }

  // The listed socket a datagram from source belongs to: a connection with
  // its id and address, else the first listener.
  Socket* Lookup(const SockAddr& source, uint16_t connection_id) const {
    Socket* listener = nullptr;
    for (const std::shared_ptr<Socket>& socket : context->socket_list().sockets()) {
      if (socket->IsListening()) {
        if (!listener) listener = socket.get();
      } else if (socket->ConnectionId() == connection_id && socket->RemoteAddress() == source) {
        return socket.get();
      }
    }
    return listener;
  }

  // Before the context replaces it.
  SavedLogSink saved_sink;
  std::shared_ptr<TestCtxHandler> handler;
  std::shared_ptr<Context> context;
};

// Carries datagrams into a context as its receive thread would: each one in
// a span of the test's own allocator, through one receive session per
// batch. The allocator outlives the contexts that hold its spans.
class TestDelivery {
 public:
  TestDelivery() : spans_(SpanAlloc::InitFixed("TestDelivery", 65536)) {}

  // Hands the datagrams to their sockets; returns the Accept answers.
  std::vector<AcceptResult> Deliver(TestContext& to, const std::vector<SentDatagram>& datagrams) {
    std::vector<AcceptResult> results;
    SocketReceiveSession session;
    for (const SentDatagram& datagram : datagrams) {
      if (datagram.bytes.size() < kPacketHeaderSize) continue;
      Socket* socket = to.Lookup(datagram.from, datagram.header().connection_id());
      if (!socket) continue;
      TestSpan span = CopyToSpan(spans_, datagram.bytes);
      spans_.Flush();
      session.Bind(*socket);
      results.push_back(session.Accept(datagram.from, span.buffer, span.bytes, to.handler->now_us));
    }
    return results;
  }

 private:
  SpanAlloc spans_;
};

inline SockAddr Ipv4Address(uint32_t host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(host);
  return SockAddr(address);
}

// The two ends most tests put a socket between.
inline const SockAddr kSelf = Ipv4Address(0x0A000002, 2000);
inline const SockAddr kPeer = Ipv4Address(0x0A000001, 1000);

// The datagrams of one kind.
inline std::vector<SentDatagram> OfType(const std::vector<SentDatagram>& datagrams, PktType type) {
  std::vector<SentDatagram> found;
  for (const SentDatagram& datagram : datagrams) {
    if (datagram.type() == type) found.push_back(datagram);
  }
  return found;
}

// A datagram of the given kind for connection_id from the header fields.
inline SentDatagram MakeDatagram(const SockAddr& from, PktType type, uint16_t connection_id, SequenceNumber sequence,
                                 std::span<const uint8_t> payload = {}, uint32_t a = 0) {
  PacketHeader header;
  header.set_type(type);
  header.set_connection_id(connection_id);
  header.set_sequence_number(sequence);
  header.set_length(static_cast<uint16_t>(payload.size()));
  header.set_a(a);
  // Sized once and filled: GCC 12 at -O3 takes an insert behind the 16
  // header bytes for a write past them.
  std::vector<uint8_t> bytes(header.bytes().size() + payload.size());
  std::copy(header.bytes().begin(), header.bytes().end(), bytes.begin());
  std::copy(payload.begin(), payload.end(), bytes.begin() + static_cast<ptrdiff_t>(header.bytes().size()));
  return SentDatagram{from, SockAddr(), std::move(bytes), false};
}

// Two contexts, C (the connector, 10.0.0.1:1000) and S (the acceptor,
// 10.0.0.2:2000), and what they send each other, carried by Pump.
class ContextPair {
 public:
  explicit ContextPair(const ContextConfig& config = SmallRingContext())
      : c(Ipv4Address(0x0A000001, 1000), config), s(Ipv4Address(0x0A000002, 2000), config) {}

  // Rounds of: both dispatch, their datagrams cross (except those drop
  // refuses, which stay recorded in dropped), both tick, the clock moves
  // step_us (20 ms: a slow start paces its first packets about 16 ms
  // apart, and control packets wait for the pacing too). Every datagram
  // sent is recorded in log.
  void Pump(int rounds, int64_t step_us = 20000) {
    for (int round = 0; round < rounds; ++round) {
      c.Dispatch();
      s.Dispatch();
      Cross(c, s);
      Cross(s, c);
      c.Tick();
      s.Tick();
      c.handler->now_us += step_us;
      s.handler->now_us += step_us;
    }
  }

  // A listener on S whose owner is s_listener, and a connecting socket on C
  // whose owner is c_owner, the accepted socket's owner being s_owner.
  void Connect(const SocketConfig& c_config, const SocketConfig& s_config) {
    s_listener->accepted_handler = s_owner;
    listener = s.context->Listen(s_listener, s_config);
    connector = c.context->Connect(c_owner, s.handler->self, c_config);
    connector->Connect(s.handler->self);
  }

  std::shared_ptr<Socket> Accepted() const {
    return s_listener->accepted.empty() ? nullptr : std::static_pointer_cast<Socket>(s_listener->accepted.front());
  }
  Socket& ConnectorSocket() const { return static_cast<Socket&>(*connector); }

  // First: the sockets hold spans of its allocator.
  TestDelivery delivery;
  TestContext c;
  TestContext s;
  std::shared_ptr<TestSocketHandler> c_owner = std::make_shared<TestSocketHandler>();
  std::shared_ptr<TestSocketHandler> s_owner = std::make_shared<TestSocketHandler>();
  std::shared_ptr<TestSocketHandler> s_listener = std::make_shared<TestSocketHandler>();
  std::shared_ptr<ISocket> listener;
  std::shared_ptr<ISocket> connector;
  std::vector<SentDatagram> log;
  // Set: datagrams it returns true for are lost on the way.
  std::function<bool(const SentDatagram&)> drop;
  std::vector<SentDatagram> dropped;

 private:
  void Cross(TestContext& from, TestContext& to) {
    std::vector<SentDatagram> carried;
    for (SentDatagram& datagram : from.handler->TakeSent()) {
      log.push_back(datagram);
      if (!(datagram.to == to.handler->self) || (drop && drop(datagram))) {
        dropped.push_back(std::move(datagram));
        continue;
      }
      carried.push_back(std::move(datagram));
    }
    delivery.Deliver(to, carried);
  }
};

// Small rings, one send thread, packets of packet_size bytes.
inline SocketConfig SizedConfig(uint64_t packet_size, uint64_t syn_ack_value = 0) {
  SocketConfig config;
  config.max_payload_size = packet_size;
  config.syn_ack_value = syn_ack_value;
  config.initial_recv_buf_pkts = 64;
  config.max_recv_buf_pkts = 4096;
  config.initial_send_buf_pkts = 64;
  config.max_send_buf_pkts = 4096;
  config.max_send_threads = 1;
  return config;
}

// A connection between C and S with 1,440-byte packets, set up by pumping;
// the datagrams of the handshake are forgotten.
class ConnectedPair : public ::testing::Test {
 protected:
  explicit ConnectedPair(const ContextConfig& context = SmallRingContext(), SocketConfig config = SizedConfig(1440))
      : pair(context), config_(config) {}

  void SetUp() override {
    pair.Connect(config_, config_);
    pair.Pump(20);
    ASSERT_NE(pair.Accepted(), nullptr);
    ASSERT_EQ(pair.ConnectorSocket().state()->name(), "connected");
    ASSERT_EQ(pair.Accepted()->state()->name(), "connected");
    pair.log.clear();
    pair.dropped.clear();
  }

  Socket& C() { return pair.ConnectorSocket(); }
  Socket& S() { return *pair.Accepted(); }

  ContextPair pair;

 private:
  SocketConfig config_;
};

}  // namespace Utp3

}  // namespace zuza
