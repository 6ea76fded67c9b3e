#pragma once
// What the send side's tests share: an event handler whose operations fail
// the test unless a test overrides them, a socket seen through the send
// side's view with rings of its own, and the datagrams a message header
// carries.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arena/arena.h"
#include "arena/span_alloc.h"
#include "utp3/config.h"
#include "utp3/ctx_event_handler.h"
#include "utp3/packet_format.h"
#include "utp3/ring_test_packet.h"
#include "utp3/send_ack_queue.h"
#include "utp3/send_batch_ring.h"
#include "utp3/send_pass.h"
#include "utp3/sock_addr.h"

namespace zuza {

namespace Utp3 {

class UnusedCtxEventHandler : public ICtxEventHandler {
 public:
  uint64_t SendPackets(size_t, std::span<mmsghdr>) override { return Unused<uint64_t>("SendPackets"); }
  bool SendTo(const SockAddr&, std::span<const uint8_t>) override { return Unused<bool>("SendTo"); }
  int64_t Now() override { return Unused<int64_t>("Now"); }
  void Log(std::string_view) override { Unused<int>("Log"); }
  uint32_t Random32() override { return Unused<uint32_t>("Random32"); }
  ThreadHandle StartThread(std::function<void()>) override { return Unused<ThreadHandle>("StartThread"); }
  void JoinThread(ThreadHandle) override { Unused<int>("JoinThread"); }
  uint64_t ReadPackets(size_t, ReceiveMessageRecord*, ReceiveMessageRecord*, int64_t) override {
    return Unused<uint64_t>("ReadPackets");
  }
  bool WaitReadable(size_t) override { return Unused<bool>("WaitReadable"); }
  void QueueForeignDatagram(ReceiveMessageRecord&) override { Unused<int>("QueueForeignDatagram"); }
  void CommitForeignDatagrams() override { Unused<int>("CommitForeignDatagrams"); }
  void Wakeup() override { Unused<int>("Wakeup"); }

 private:
  template <typename T>
  static T Unused(std::string_view operation) {
    ADD_FAILURE() << "unexpected call of " << operation;
    return T{};
  }
};

// Batch rings of 8 entries, 7 queued at most.
inline ContextConfig SmallRingContext() {
  ContextConfig context;
  context.speed_per_worker = 2;
  context.mmsg_buffer_factor = 4;
  return context;
}

// The bytes a prepared message header sends.
inline std::vector<uint8_t> MessageBytes(const mmsghdr& message) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < message.msg_hdr.msg_iovlen; ++i) {
    const iovec& vector = message.msg_hdr.msg_iov[i];
    const uint8_t* first = static_cast<const uint8_t*>(vector.iov_base);
    bytes.insert(bytes.end(), first, first + vector.iov_len);
  }
  return bytes;
}

// The port of a message header's IPv4 destination.
inline uint16_t MessagePort(const mmsghdr& message) {
  EXPECT_EQ(message.msg_hdr.msg_namelen, sizeof(sockaddr_in));
  sockaddr_in address;
  std::memcpy(&address, message.msg_hdr.msg_name, sizeof(address));
  return ntohs(address.sin_port);
}

inline SockAddr LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return SockAddr(address);
}

class SendAckQueueProbe {
 public:
  // The uses the queue's datagrams hold, wherever they are. On the thread
  // that pushes.
  static uint64_t LiveUses(SendAckQueue& queue) { return LiveSpanUses(queue.spans_); }
};

// Takes from each SendPackets call as many datagrams as the first entry of
// accept says, which it then drops (all of them once the list is empty),
// and records them.
class RecordingCtxHandler : public UnusedCtxEventHandler {
 public:
  struct Call {
    size_t thread;
    uint16_t port;
    uint64_t offered;
    std::vector<std::vector<uint8_t>> sent;
  };

  uint64_t SendPackets(size_t thread, std::span<mmsghdr> batch) override {
    EXPECT_FALSE(batch.empty());
    uint64_t take = batch.size();
    if (!accept.empty()) {
      take = std::min<uint64_t>(accept.front(), take);
      accept.pop_front();
    }
    Call call{thread, MessagePort(batch[0]), batch.size(), {}};
    for (uint64_t i = 0; i < take; ++i) {
      const std::vector<uint8_t> bytes = MessageBytes(batch[i]);
      call.sent.emplace_back(bytes.begin(), bytes.end());
    }
    calls.push_back(std::move(call));
    return take;
  }

  std::deque<uint64_t> accept;
  std::vector<Call> calls;
};

// A test datagram: its kind's byte, then its number.
inline std::vector<uint8_t> DatagramBytes(uint64_t number, PktType type = PktType::Data) {
  std::vector<uint8_t> bytes(1 + sizeof(number));
  bytes[0] = static_cast<uint8_t>(type);
  std::memcpy(bytes.data() + 1, &number, sizeof(number));
  return bytes;
}

inline uint64_t DatagramNumber(std::span<const uint8_t> bytes) {
  uint64_t number = 0;
  if (bytes.size() == 1 + sizeof(number)) std::memcpy(&number, bytes.data() + 1, sizeof(number));
  return number;
}

inline std::vector<uint64_t> SentNumbers(const RecordingCtxHandler::Call& call) {
  std::vector<uint64_t> numbers;
  for (const std::vector<uint8_t>& bytes : call.sent) numbers.push_back(DatagramNumber(bytes));
  return numbers;
}

// Datagrams in spans of one allocator, whose references the test holds
// while a writer's chunk is open, as the send queue does.
class TestDatagrams {
 public:
  explicit TestDatagrams(const std::string& name) : spans_(SpanAlloc::InitFixed(name, 4096)) {}

  // Opens a writer on ring with budget and appends the numbered datagrams;
  // returns how many it took, and the writer's counters in *counters.
  uint64_t Queue(SendBatchRing& ring, const std::vector<uint64_t>& numbers, uint64_t budget,
                 SendBatchCounters* counters = nullptr) {
    SendBatchWriter writer = OpenWriter(ring, budget);
    uint64_t taken = 0;
    for (uint64_t number : numbers) {
      TestSpan span = CopyToSpan(spans_, DatagramBytes(number));
      if (!writer.Append(span.buffer, span.bytes)) break;
      held_.push_back(std::move(span.buffer));
      ++taken;
    }
    writer.CloseChunk();
    if (counters) *counters = writer.counters();
    return taken;
  }

  TestSpan Make(uint64_t number, PktType type = PktType::Data) {
    return CopyToSpan(spans_, DatagramBytes(number, type));
  }

  // The uses the queued datagrams still hold, once the test has let go of
  // its own.
  uint64_t RingUses() {
    spans_.Trim();
    held_.clear();
    return LiveSpanUses(spans_);
  }

 private:
  SpanAlloc spans_;
  std::vector<Arena::Ptr> held_;
};

// A socket with max_send_threads rings towards 127.0.0.1:port, ring 0
// bound to acks when given.
class TestSendSocket final : public SendSocketView {
 public:
  TestSendSocket(uint16_t port, const SocketConfig& config, const ContextConfig& context,
                 SendAckQueue* acks = nullptr)
      : port_(port) {
    for (size_t i = 0; i < config.max_send_threads; ++i)
      rings_.push_back(
          std::make_unique<SendBatchRing>(i, config, context, LoopbackAddress(port), i == 0 ? acks : nullptr));
  }

  SendBatchRing* BatchRing(size_t index) override { return index < rings_.size() ? rings_[index].get() : nullptr; }
  double CurrentRate() const override { return rate; }
  uint16_t port() const { return port_; }

  double rate = 0;

 private:
  uint16_t port_;
  std::vector<std::unique_ptr<SendBatchRing>> rings_;
};

}  // namespace Utp3

}  // namespace zuza
