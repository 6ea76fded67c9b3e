#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "utp3/config.h"
#include "utp3/context_test_support.h"
#include "utp3/packet_format.h"
#include "utp3/receive_message_record.h"
#include "utp3/recv_msgs_from_socket_threads.h"
#include "utp3/routed_context.h"
#include "utp3/sock_addr.h"
#include "utp3/socket.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr uint64_t kReaders = 3;
constexpr uint64_t kPerReader = 3000;

const SockAddr kSender = Ipv4Address(0x0A000001, 1000);

// Datagram number of a reader: a Syn for the reader's socket with
// number % 5 bytes after the header, so that the bytes a socket received
// add up to exactly its datagrams once each.
uint64_t DatagramSize(uint64_t number) {
  return kPacketHeaderSize + number % 5;
}

void WriteSyn(ReceiveMessageRecord& record, uint16_t connection_id, uint64_t number) {
  PacketHeader header;
  header.set_type(PktType::Syn);
  header.set_connection_id(connection_id);
  header.set_sequence_number(static_cast<SequenceNumber>(number));
  record.length = DatagramSize(number);
  std::memset(record.data, 0, record.length);
  std::memcpy(record.data, header.bytes().data(), kPacketHeaderSize);
  record.source = {};
  std::memcpy(&record.source, kSender.get(), kSender.SystemLength());
}

// A socket-read thread: reads its datagrams in the runs Prepare offers, then
// hands over what still waits for its slot.
void ReadAll(RecvMsgsFromSocketThreads::WriteIterator& reader, uint16_t connection_id) {
  uint64_t number = 0;
  while (number < kPerReader) {
    std::span<ReceiveMessageRecord> records = reader.Prepare();
    const uint64_t n = std::min<uint64_t>(records.size(), kPerReader - number);
    for (uint64_t i = 0; i < n; ++i) WriteSyn(records[i], connection_id, number++);
    if (!reader.Commit(n)) std::this_thread::yield();
  }
  while (reader.current_batch().count != 0 && !reader.PublishWaiting()) std::this_thread::yield();
}

TEST(RecvHandOverStressTest, ThreeReadersHandEachDatagramToItsSocketOnce) {
  ContextConfig config = SmallRingContext();
  config.max_socket_threads = kReaders;
  RoutedContext routed(Ipv4Address(0x0A000002, 2000), config);
  RecvMsgsFromSocketThreads::WriteIterator second(routed.context->recv_hand_over(), 1);
  RecvMsgsFromSocketThreads::WriteIterator third(routed.context->recv_hand_over(), 2);
  RecvMsgsFromSocketThreads::WriteIterator* readers[kReaders] = {&routed.reader, &second, &third};
  std::vector<std::shared_ptr<Socket>> sockets;
  for (uint16_t id = 1; id <= kReaders; ++id) {
    sockets.push_back(routed.context->CreateSocket(SocketConfig(), kSender, id));
    routed.context->AddSocket(sockets.back());
  }

  std::atomic<uint64_t> done{0};
  std::vector<std::thread> threads;
  for (uint64_t i = 0; i < kReaders; ++i) {
    threads.emplace_back([&, i] {
      ReadAll(*readers[i], static_cast<uint16_t>(i + 1));
      done.fetch_add(1, std::memory_order_release);
    });
  }
  routed.context->recv_hand_over().SetRunning(true);
  threads.emplace_back([&] {
    for (;;) {
      if (routed.router->ServeOnce()) continue;
      if (done.load(std::memory_order_acquire) == kReaders) {
        while (routed.router->ServeOnce()) {
        }
        break;
      }
      std::this_thread::yield();
    }
    routed.context->recv_hand_over().SetRunning(false);
  });
  for (std::thread& thread : threads) thread.join();

  uint64_t expected = 0;
  for (uint64_t number = 0; number < kPerReader; ++number) expected += DatagramSize(number);
  for (const std::shared_ptr<Socket>& socket : sockets) EXPECT_EQ(socket->GetByteCounts().received, expected);
  EXPECT_EQ(routed.Counters(), " u3pkts=" + std::to_string(kReaders * kPerReader) + " misfit=0 unknown=0");
  EXPECT_TRUE(routed.handler->foreign.empty());

  // The sockets let go of the readers' slices before the readers end.
  for (const std::shared_ptr<Socket>& socket : sockets) routed.context->ScheduleRemoval(socket);
  sockets.clear();
  routed.context->Tick(routed.handler->now_us, true);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
