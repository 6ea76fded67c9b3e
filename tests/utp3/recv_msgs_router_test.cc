#include "utp3/recv_msgs_router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arena/arena_block.h"
#include "arena/span_alloc.h"
#include "utp3/config.h"
#include "utp3/context_test_support.h"
#include "utp3/packet_format.h"
#include "utp3/receive_message_record.h"
#include "utp3/routed_context.h"
#include "utp3/sock_addr.h"
#include "utp3/socket.h"

namespace zuza {

namespace Utp3 {

namespace {

const SockAddr kOther = Ipv4Address(0x0A000003, 1000);

// A datagram whose header has the given kind, connection id and lengths,
// followed by extra bytes (any content).
std::vector<uint8_t> Datagram(uint8_t type, uint16_t connection_id, uint16_t length, uint16_t extension,
                              size_t extra) {
  PacketHeader header;
  header.set_type(static_cast<PktType>(type));
  header.set_connection_id(connection_id);
  header.set_length(length);
  header.set_extension_length(extension);
  std::vector<uint8_t> bytes(header.bytes().size() + extra, 0x5A);
  std::copy(header.bytes().begin(), header.bytes().end(), bytes.begin());
  return bytes;
}

std::vector<uint8_t> Syn(uint16_t connection_id, size_t extra = 0) {
  return Datagram(static_cast<uint8_t>(PktType::Syn), connection_id, 1456, 0, extra);
}

// A disconnected socket towards remote whose connection id is id, listed
// in the context as an accepted one would be.
std::shared_ptr<ISocket> SocketWithId(RoutedContext& routed, const SockAddr& remote, uint16_t id) {
  std::shared_ptr<Socket> socket = routed.context->CreateSocket(SocketConfig(), remote, id);
  routed.context->AddSocket(socket);
  return socket;
}

uint64_t Received(const std::shared_ptr<ISocket>& socket) {
  return socket->GetByteCounts().received;
}

TEST(RecvMsgsRouterTest, KindAndLengthDecideWhatIsForeign) {
  RoutedContext routed(kSelf);
  constexpr uint8_t kData = 0xBF, kFin = 0xC0, kReset = 0xC1, kAck = 0xC2, kSyn = 0xC3, kSynAck = 0xC4;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
  };
  std::vector<uint8_t> short_fin = Datagram(kFin, 1, 0, 0, 0);
  short_fin.pop_back();
  const std::vector<Case> cases = {
      {"shorter than a header", short_fin, false},
      {"kind below the range", Datagram(0xBE, 1, 0, 0, 0), false},
      {"kind above the range", Datagram(0xC9, 1, 0, 0, 0), false},
      {"data with its payload", Datagram(kData, 1, 10, 0, 10), true},
      {"data claiming a byte past the datagram", Datagram(kData, 1, 10, 0, 9), false},
      {"fin", Datagram(kFin, 1, 7, 7, 0), true},
      {"reset with extra bytes", Datagram(kReset, 1, 0, 0, 3), true},
      {"syn with its body 1", Datagram(kSyn, 1, 1456, 4, 4), true},
      {"syn short of its body 1", Datagram(kSyn, 1, 0, 4, 3), false},
      {"syn-ack ignores L", Datagram(kSynAck, 1, 60000, 0, 0), true},
      {"ack with both bodies", Datagram(kAck, 1, 8, 48, 56), true},
      {"ack a byte short", Datagram(kAck, 1, 8, 48, 55), false},
      {"selective ack without bodies", Datagram(0xC8, 1, 0, 0, 0), true},
      {"bloom ack short of body 2", Datagram(0xC7, 1, 2, 0, 1), false},
  };
  std::vector<ReceivedDatagram> batch;
  uint64_t valid = 0;
  for (const Case& c : cases) {
    batch.push_back({kPeer, c.bytes});
    valid += c.valid;
  }
  routed.Receive(batch);

  // No socket and no listener: every datagram goes back to the handler,
  // bytes untouched, with one commit per batch (the reader's first two take
  // 10 and 4); the valid ones count as the engine's too.
  ASSERT_EQ(routed.handler->foreign.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(routed.handler->foreign[i], cases[i].bytes) << cases[i].name;
  EXPECT_EQ(routed.handler->foreign_commits, 2u);
  EXPECT_EQ(routed.Counters(),
            " u3pkts=" + std::to_string(valid) + " misfit=0 unknown=" + std::to_string(cases.size()));
  EXPECT_EQ(routed.Counters(), " u3pkts=0 misfit=0 unknown=0");
}

TEST(RecvMsgsRouterTest, SocketsOfOneAddressAreToldApartByConnectionId) {
  RoutedContext routed(kSelf);
  const std::shared_ptr<ISocket> first = SocketWithId(routed, kPeer, 0x1111);
  const std::shared_ptr<ISocket> second = SocketWithId(routed, kPeer, 0x2222);
  const std::shared_ptr<ISocket> elsewhere = SocketWithId(routed, kOther, 0x1111);
  ASSERT_EQ(static_cast<Socket&>(*second).ConnectionId(), 0x2222);

  routed.Receive(std::vector<ReceivedDatagram>{
      {kPeer, Syn(0x2222, 4)},
      {kPeer, Syn(0x1111, 14)},
      {kOther, Syn(0x1111, 24)},
      {kPeer, Syn(0x3333, 34)},   // no socket has this id
      {kOther, Syn(0x2222, 44)},  // nor this one from that address
  });
  EXPECT_EQ(Received(second), 20u);
  EXPECT_EQ(Received(first), 30u);
  EXPECT_EQ(Received(elsewhere), 40u);
  ASSERT_EQ(routed.handler->foreign.size(), 2u);
  EXPECT_EQ(routed.handler->foreign[0], Syn(0x3333, 34));
  EXPECT_EQ(routed.handler->foreign[1], Syn(0x2222, 44));
  // The first datagram is looked up once; every later one is first offered
  // to the socket the last one went to, which disowns it, and counts again
  // when it is looked up.
  EXPECT_EQ(routed.Counters(), " u3pkts=8 misfit=0 unknown=2");
}

TEST(RecvMsgsRouterTest, AListenerTakesWhatNoConnectionOwns) {
  RoutedContext routed(kSelf);
  const std::shared_ptr<ISocket> connection = SocketWithId(routed, kPeer, 0x1111);
  const std::shared_ptr<ISocket> listener = routed.context->Listen(nullptr, SocketConfig());
  const SockAddr stranger = Ipv4Address(0x0A000009, 999);
  const std::vector<uint8_t> stray = Datagram(0xBF, 6, 0, 0, 0);

  routed.Receive(std::vector<ReceivedDatagram>{
      {stranger, Syn(5)},        // a connection request: queued
      {stranger, stray},         // a stray: answered, but kept by no one
      {stranger, stray},         // the same sender again: not even answered
      {kPeer, Syn(0x1111, 10)},  // the connection's, though the listener came last
  });
  EXPECT_EQ(Received(listener), 3 * kPacketHeaderSize);
  EXPECT_EQ(Received(connection), kPacketHeaderSize + 10);
  EXPECT_TRUE(routed.handler->foreign.empty());
  EXPECT_EQ(routed.handler->foreign_commits, 0u);
  // A socket found through the listeners is looked up again for the next
  // datagram.
  EXPECT_EQ(routed.Counters(), " u3pkts=4 misfit=2 unknown=0");

  // The request reached the listener's state machine, which answers it.
  routed.Step();
  routed.Step();
  const std::vector<SentDatagram> answers = OfType(routed.handler->TakeSent(), PktType::SynAck);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].to, stranger);
  EXPECT_EQ(answers[0].header().connection_id(), 5);
}

// Records from two allocators' blocks, interleaved; each holds a Syn for
// the socket, which takes a reference of its own to every one.
TEST(RecvMsgsRouterTest, ABatchGivesUpEveryBufferItHeldOnceAndOnlyOnce) {
  RoutedContext routed(kSelf);
  std::shared_ptr<ISocket> socket = SocketWithId(routed, kPeer, 0x1111);
  routed.router->RefreshTables();
  SpanAlloc first("first", 1, SpanAlloc::Make1MBAllocFunc());
  SpanAlloc second("second", 1, SpanAlloc::Make1MBAllocFunc());
  std::vector<ReceiveMessageRecord> records(6);
  SpanAlloc* from[] = {&first, &first, &second, &second, &first, &second};
  const std::vector<uint8_t> syn = Syn(0x1111);
  for (size_t i = 0; i < records.size(); ++i) {
    const SpanAlloc::Span span = from[i]->Alloc(64);
    records[i].buffer = Arena::Ptr(span.data, span.block, SpanOwnership::kNotOwned);
    records[i].data = span.data;
    records[i].length = syn.size();
    std::memcpy(records[i].data, syn.data(), syn.size());
    std::memcpy(&records[i].source, kPeer.get(), kPeer.SystemLength());
  }
  first.Flush();
  second.Flush();
  ArenaBlock* first_block = first.current_block();
  ArenaBlock* second_block = second.current_block();
  // Each allocator keeps a use of its current block.
  ASSERT_EQ(first_block->uses.load(), 4u);
  ASSERT_EQ(second_block->uses.load(), 4u);

  routed.router->ProcessBatch(records, routed.handler->now_us);
  for (const ReceiveMessageRecord& record : records) EXPECT_EQ(record.buffer.block(), nullptr);
  // The socket's references to its queued requests are left.
  EXPECT_EQ(first_block->uses.load(), 4u);
  EXPECT_EQ(second_block->uses.load(), 4u);
  EXPECT_EQ(routed.Counters(), " u3pkts=6 misfit=0 unknown=0");

  routed.context->ScheduleRemoval(socket);
  socket.reset();
  routed.context->Tick(routed.handler->now_us, true);
  EXPECT_EQ(first_block->uses.load(), 1u);
  EXPECT_EQ(second_block->uses.load(), 1u);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
