// Datagrams reach the receive thread from anyone who can reach the port,
// every byte untrusted. Random datagrams are routed, in batches, into a
// context holding a listener and a socket connecting to a known peer, with
// ticks of the other service threads between: the listener accepts what
// connection requests it finds, and the sockets file what they are given.
// Each datagram sits in an arena block of its own, and after every tick the
// buffers the sockets still hold stay within what their rings may keep.
//
// Input: records of [op, ...]. An op below 0x20 is a tick of (op + 1) ms;
// any other op is a datagram [op, length (2, little-endian), bytes...] from
// the peer (op & 7 == 0) or from one of seven strangers. The connecting
// socket's connection id is 0x1234.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "arena/arena.h"
#include "arena/arena_block.h"
#include "arena/span_alloc.h"
#include "utp3/active_send_threads.h"
#include "utp3/config.h"
#include "utp3/context.h"
#include "utp3/ctx_event_handler.h"
#include "utp3/receive_message_record.h"
#include "utp3/recv_msgs_from_socket_threads.h"
#include "utp3/recv_msgs_router.h"
#include "utp3/send_pass.h"
#include "utp3/sock_addr.h"
#include "utp3/socket.h"

using namespace zuza;
using namespace zuza::Utp3;
// uTP3's own, not the core's types of the same names.
using zuza::Utp3::SockAddr;
using zuza::Utp3::Socket;

namespace {

constexpr size_t kBatch = 64;
constexpr uint64_t kMaxPacket = 1472;
constexpr uint64_t kRingMax = 32;
// A socket keeps datagrams in its reorder queue, its service queue and its
// incoming acknowledgements.
constexpr uint64_t kRingsPerSocket = 3;

SockAddr Address(uint32_t host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(host);
  return SockAddr(address);
}

// The system side: sends go nowhere, the clock moves by the input's ticks,
// foreign datagrams are dropped at once.
class FuzzCtxHandler : public ICtxEventHandler {
 public:
  uint64_t SendPackets(size_t, std::span<mmsghdr> batch) override { return batch.size(); }
  bool SendTo(const SockAddr&, std::span<const uint8_t>) override { return true; }
  int64_t Now() override { return now_us; }
  void Log(std::string_view) override {}
  uint32_t Random32() override { return next_random++; }
  ThreadHandle StartThread(std::function<void()>) override { abort(); }
  void JoinThread(ThreadHandle) override { abort(); }
  uint64_t ReadPackets(size_t, ReceiveMessageRecord*, ReceiveMessageRecord*, int64_t) override { abort(); }
  bool WaitReadable(size_t) override { abort(); }
  void QueueForeignDatagram(ReceiveMessageRecord& record) override { record.buffer.Reset(); }
  void CommitForeignDatagrams() override {}
  void Wakeup() override {}

  int64_t now_us = 1000000;
  uint32_t next_random = 0x1234;
};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : bytes_(data, size) {}
  bool empty() const { return bytes_.empty(); }
  uint8_t Byte() {
    if (bytes_.empty()) return 0;
    const uint8_t byte = bytes_[0];
    bytes_ = bytes_.subspan(1);
    return byte;
  }
  std::span<const uint8_t> Take(size_t n) {
    n = std::min(n, bytes_.size());
    const std::span<const uint8_t> taken = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return taken;
  }

 private:
  std::span<const uint8_t> bytes_;
};

// What the sockets still hold of the input's datagrams.
uint64_t HeldBuffers(const SpanAlloc& spans) {
  uint64_t uses = 0;
  for (const ArenaBlock* block : spans.blocks().blocks()) uses += block->uses.load();
  return uses - (spans.current_block() ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  ContextConfig config;
  config.max_socket_threads = 1;
  SocketConfig socket_config;
  socket_config.initial_recv_buf_pkts = 4;
  socket_config.max_recv_buf_pkts = kRingMax;
  socket_config.max_send_threads = 1;
  const SockAddr peer = Address(0x0A000001, 1000);

  // Datagrams each in a block of exactly their size; the allocator outlives
  // the sockets that hold them.
  SpanAlloc spans("fuzz", 1, [] { return uint64_t{1}; });
  {
    const auto handler = std::make_shared<FuzzCtxHandler>();
    std::optional<RecvMsgsRouter> router;
    const std::shared_ptr<Context> context = Context::Create(config, [&router](std::chrono::microseconds) {
      if (router) router->RefreshTables();
    });
    router.emplace(context->socket_list(), context->recv_hand_over(), *handler);
    context->SetEventHandler(handler);
    // The connection draws its id first: 0x1234.
    context->Connect(nullptr, peer, socket_config)->Connect(peer);
    context->Listen(nullptr, socket_config);

    std::vector<ReceiveMessageRecord> records;
    auto route = [&] {
      spans.Flush();
      router->ProcessBatch(records, handler->now_us);
      records.clear();
    };
    while (!input.empty()) {
      const uint8_t op = input.Byte();
      if (op < 0x20) {
        route();
        handler->now_us += (op + 1) * 1000;
        context->Tick(handler->now_us, true);
        ActiveSendThreads threads(context->waiters());
        threads.Activate(handler->now_us, 1, false);
        std::vector<SendSocketView*> views;
        for (Socket* socket : context->sockets()) {
          socket->DispatchStep(handler->now_us, threads);
          socket->GenerateAcks(handler->now_us);
          views.push_back(socket);
        }
        SendPass(*handler, 0, views);
        if (HeldBuffers(spans) > context->sockets().size() * kRingsPerSocket * kRingMax) abort();
        continue;
      }
      const uint16_t length = static_cast<uint16_t>(input.Byte() | input.Byte() << 8);
      const std::span<const uint8_t> bytes = input.Take(std::min<uint64_t>(length, kMaxPacket));
      const SpanAlloc::Span span = spans.Alloc(std::max<size_t>(bytes.size(), 1));
      std::copy(bytes.begin(), bytes.end(), span.data);
      ReceiveMessageRecord& record = records.emplace_back();
      record.buffer = Arena::Ptr(span.data, span.block, SpanOwnership::kNotOwned);
      record.data = span.data;
      record.length = bytes.size();
      const SockAddr source = (op & 7) == 0 ? peer : Address(0x0A000100 + (op & 7), 3000 + (op & 7));
      std::memcpy(&record.source, source.get(), source.SystemLength());
      if (records.size() == kBatch) route();
    }
    route();
    router.reset();
  }
  return 0;
}
