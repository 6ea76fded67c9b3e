#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "utp3/ctx_event_handler.h"
#include "utp3/receive_message_record.h"
#include "utp3/sock_addr.h"
#include "utp3_loopback/loopback_ctx_handler.h"
#include "utp3_loopback/loopback_udp.h"

namespace zuza {

namespace Utp3 {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kDeadline(10000);

std::shared_ptr<LoopbackCtxHandler> OpenHandler(LoopbackCtxHandler::Options options = {}) {
  std::string failure;
  std::shared_ptr<LoopbackCtxHandler> handler = LoopbackCtxHandler::Open(options, failure);
  EXPECT_NE(handler, nullptr) << failure;
  return handler;
}

SockAddr AddressOf(const sockaddr_storage& storage) {
  sockaddr_in address;
  std::memcpy(&address, &storage, sizeof(address));
  return SockAddr(address);
}

// Records whose slices are the test's own buffers of slice bytes each.
class RecordSet {
 public:
  RecordSet(size_t count, size_t slice) : buffers_(count, std::vector<uint8_t>(slice)), records_(count) {
    for (size_t i = 0; i < count; ++i) Reset(i);
  }

  void Reset(size_t i) {
    records_[i].data = buffers_[i].data();
    records_[i].length = buffers_[i].size();
  }
  ReceiveMessageRecord* begin() { return records_.data(); }
  ReceiveMessageRecord* end() { return records_.data() + records_.size(); }
  ReceiveMessageRecord& operator[](size_t i) { return records_[i]; }
  std::vector<uint8_t> Bytes(size_t i) const {
    return {records_[i].data, records_[i].data + records_[i].length};
  }

 private:
  std::vector<std::vector<uint8_t>> buffers_;
  std::vector<ReceiveMessageRecord> records_;
};

// Reads into records until count are filled or the deadline passes; returns
// how many were filled, in arrival order from the front.
size_t ReadAtLeast(LoopbackCtxHandler& handler, RecordSet& records, size_t count) {
  size_t filled = 0;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (filled < count && std::chrono::steady_clock::now() < deadline) {
    filled += handler.ReadPackets(0, records.begin() + filled, records.end(), handler.Now());
    if (filled < count) handler.WaitReadableFor(milliseconds(100));
  }
  return filled;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

TEST(LoopbackCtxHandler, BatchArrivesWithSourceLengthAndLocalAddress) {
  auto a = OpenHandler();
  auto b = OpenHandler();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->address().family(), AF_INET);
  EXPECT_NE(a->address().port(), 0);
  EXPECT_FALSE(a->address() == b->address());

  // Sizes: empty, small, a full engine packet, one cut to the slice.
  constexpr size_t kSlice = 1472;
  const std::vector<size_t> sizes = {0, 1, 20, 1472, 3000};
  std::vector<std::vector<uint8_t>> payloads;
  for (size_t i = 0; i < sizes.size(); ++i) payloads.push_back(Pattern(sizes[i], static_cast<uint8_t>(i)));
  std::vector<iovec> vectors(sizes.size());
  std::vector<mmsghdr> batch(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    vectors[i] = {payloads[i].data(), payloads[i].size()};
    batch[i] = {};
    batch[i].msg_hdr.msg_name = const_cast<sockaddr*>(b->address().get());
    batch[i].msg_hdr.msg_namelen = b->address().SystemLength();
    batch[i].msg_hdr.msg_iov = &vectors[i];
    batch[i].msg_hdr.msg_iovlen = 1;
  }
  ASSERT_EQ(a->SendPackets(0, batch), sizes.size());

  RecordSet records(8, kSlice);
  ASSERT_EQ(ReadAtLeast(*b, records, sizes.size()), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_TRUE(AddressOf(records[i].source) == a->address());
    EXPECT_TRUE(AddressOf(records[i].local) == b->address());
    const size_t kept = std::min(sizes[i], kSlice);
    ASSERT_EQ(records[i].length, kept);
    EXPECT_EQ(records.Bytes(i), std::vector<uint8_t>(payloads[i].begin(), payloads[i].begin() + kept));
  }
  // Nothing more: the next read fills nothing and leaves the records alone.
  records.Reset(0);
  EXPECT_EQ(b->ReadPackets(0, records.begin(), records.begin() + 1, b->Now()), 0u);
  EXPECT_EQ(records[0].length, kSlice);
}

TEST(LoopbackCtxHandler, SendToAndAnotherSendThreadsBatchArrive) {
  auto a = OpenHandler();
  auto b = OpenHandler();
  ASSERT_TRUE(a && b);
  const std::vector<uint8_t> payload = Pattern(100, 3);
  ASSERT_TRUE(a->SendTo(b->address(), payload));
  EXPECT_FALSE(a->SendTo(SockAddr(), payload));

  // Every send thread sends through the one socket.
  iovec vector{const_cast<uint8_t*>(payload.data()), 10};
  std::vector<mmsghdr> batch(1);
  batch[0].msg_hdr.msg_name = const_cast<sockaddr*>(b->address().get());
  batch[0].msg_hdr.msg_namelen = b->address().SystemLength();
  batch[0].msg_hdr.msg_iov = &vector;
  batch[0].msg_hdr.msg_iovlen = 1;
  ASSERT_EQ(a->SendPackets(1, batch), 1u);

  RecordSet records(4, 1472);
  ASSERT_EQ(ReadAtLeast(*b, records, 2), 2u);
  EXPECT_TRUE(AddressOf(records[0].source) == a->address());
  EXPECT_EQ(records.Bytes(0), payload);
  EXPECT_TRUE(AddressOf(records[1].source) == a->address());
  EXPECT_EQ(records.Bytes(1), std::vector<uint8_t>(payload.begin(), payload.begin() + 10));
}

TEST(LoopbackCtxHandler, WakeupEndsEveryIndexsBlockingWait) {
  LoopbackCtxHandler::Options options;
  options.socket_threads = 3;
  auto handler = OpenHandler(options);
  ASSERT_TRUE(handler);
  std::atomic<int> waits_done{0};
  std::vector<std::thread> waiters;
  for (size_t index = 0; index < 3; ++index) {
    waiters.emplace_back([&, index] {
      EXPECT_TRUE(handler->WaitReadable(index));
      waits_done.fetch_add(1);
    });
  }
  handler->Wakeup();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(waits_done.load(), 3);
  // The wake-up was consumed: with nothing to read, a bounded wait times out.
  EXPECT_FALSE(handler->WaitReadableFor(milliseconds(1)));
  // A wake-up given before the wait still ends it.
  handler->Wakeup();
  EXPECT_TRUE(handler->WaitReadable(0));
  EXPECT_TRUE(handler->WaitReadable(2));
}

TEST(LoopbackCtxHandler, OnlyIndexZeroReadsTheSocket) {
  LoopbackCtxHandler::Options options;
  options.socket_threads = 2;
  auto receiver = OpenHandler(options);
  auto sender = OpenHandler();
  ASSERT_TRUE(receiver && sender);
  const std::vector<uint8_t> payload = Pattern(30, 1);
  ASSERT_TRUE(sender->SendTo(receiver->address(), payload));
  ASSERT_TRUE(receiver->WaitReadableFor(kDeadline));

  RecordSet records(2, 1472);
  EXPECT_EQ(receiver->ReadPackets(1, records.begin(), records.end(), receiver->Now()), 0u);
  EXPECT_EQ(records[0].length, 1472u);
  ASSERT_EQ(ReadAtLeast(*receiver, records, 1), 1u);
  EXPECT_EQ(records.Bytes(0), payload);
}

TEST(LoopbackCtxHandler, ThreadsRunAndJoin) {
  auto handler = OpenHandler();
  ASSERT_TRUE(handler);
  std::atomic<int> ran{0};
  std::set<ThreadHandle> handles;
  for (int i = 0; i < 3; ++i) {
    const ThreadHandle handle = handler->StartThread([&ran] { ran.fetch_add(1); });
    EXPECT_NE(handle, 0u);
    handles.insert(handle);
  }
  EXPECT_EQ(handles.size(), 3u);
  for (const ThreadHandle handle : handles) handler->JoinThread(handle);
  EXPECT_EQ(ran.load(), 3);

  // A thread still running when the handler goes is joined by it, once
  // Wakeup has ended its wait.
  std::atomic<bool> woke{false};
  handler->StartThread([&woke, raw = handler.get()] {
    raw->WaitReadable(0);
    woke = true;
  });
  handler.reset();
  EXPECT_TRUE(woke.load());
}

// The service threads' use: two send threads on one handler, and on the
// other a reading thread and an idle socket-read thread, until Wakeup.
TEST(LoopbackCtxHandler, ServiceThreadsShareTheHandler) {
  auto a = OpenHandler();
  auto b = OpenHandler();
  ASSERT_TRUE(a && b);
  constexpr uint64_t kPerSender = 50;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t received = 0;
  uint64_t from_a = 0;

  std::vector<ThreadHandle> b_threads;
  b_threads.push_back(b->StartThread([&] {
    RecordSet records(16, 256);
    while (!stop.load()) {
      if (!b->WaitReadable(0)) continue;
      for (;;) {
        for (size_t i = 0; i < 16; ++i) records.Reset(i);
        const uint64_t n = b->ReadPackets(0, records.begin(), records.end(), b->Now());
        if (n == 0) break;
        b->Log("read " + std::to_string(n));
        std::lock_guard lock(mutex);
        received += n;
        for (uint64_t i = 0; i < n; ++i) from_a += AddressOf(records[i].source) == a->address() ? 1 : 0;
        changed.notify_all();
      }
    }
  }));
  b_threads.push_back(b->StartThread([&] {
    while (!stop.load()) b->WaitReadable(1);
  }));

  std::vector<ThreadHandle> a_threads;
  for (size_t sender = 0; sender < 2; ++sender) {
    a_threads.push_back(a->StartThread([&, sender] {
      std::vector<uint8_t> payload = Pattern(64, static_cast<uint8_t>(sender));
      iovec vector{payload.data(), payload.size()};
      for (uint64_t i = 0; i < kPerSender; ++i) {
        mmsghdr message{};
        message.msg_hdr.msg_name = const_cast<sockaddr*>(b->address().get());
        message.msg_hdr.msg_namelen = b->address().SystemLength();
        message.msg_hdr.msg_iov = &vector;
        message.msg_hdr.msg_iovlen = 1;
        EXPECT_EQ(a->SendPackets(sender, std::span(&message, 1)), 1u);
        a->Log("sent");
      }
    }));
  }
  for (const ThreadHandle handle : a_threads) a->JoinThread(handle);
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, kDeadline, [&] { return received == 2 * kPerSender; })) << received;
    EXPECT_EQ(from_a, received);
  }
  stop = true;
  b->Wakeup();
  for (const ThreadHandle handle : b_threads) b->JoinThread(handle);
  EXPECT_EQ(a->log_count(), 2 * kPerSender);
  EXPECT_GE(b->log_count(), 1u);
}

TEST(LoopbackCtxHandler, ForeignDatagramsAreKeptOnceCommitted) {
  LoopbackCtxHandler::Options options;
  options.max_foreign = 3;
  auto handler = OpenHandler(options);
  ASSERT_TRUE(handler);
  const SockAddr source = LoopbackAddress(4000);

  // Nothing queued: a commit hands nothing over and is not counted.
  handler->CommitForeignDatagrams();
  EXPECT_EQ(handler->foreign_commits(), 0u);

  RecordSet records(5, 64);
  for (size_t i = 0; i < 5; ++i) {
    std::memcpy(&records[i].source, source.get(), source.SystemLength());
    records[i].length = i + 1;
    records[i].data[0] = static_cast<uint8_t>(0xA0 + i);
    handler->QueueForeignDatagram(records[i]);
    EXPECT_EQ(records[i].data, nullptr);
    EXPECT_EQ(records[i].length, 0u);
  }
  EXPECT_TRUE(handler->TakeForeign().empty()) << "visible before the commit";
  handler->CommitForeignDatagrams();
  ASSERT_TRUE(handler->WaitForeign(3, kDeadline));
  EXPECT_EQ(handler->foreign_commits(), 1u);
  EXPECT_EQ(handler->foreign_dropped(), 2u);
  const std::vector<ForeignDatagram> foreign = handler->TakeForeign();
  ASSERT_EQ(foreign.size(), 3u);
  for (size_t i = 0; i < foreign.size(); ++i) {
    EXPECT_TRUE(foreign[i].source == source);
    ASSERT_EQ(foreign[i].bytes.size(), i + 1);
    EXPECT_EQ(foreign[i].bytes[0], 0xA0 + i);
  }
  EXPECT_TRUE(handler->TakeForeign().empty());
}

TEST(LoopbackCtxHandler, SeededRandomAndBoundedLog) {
  LoopbackCtxHandler::Options options;
  options.seed = 42;
  options.max_log_lines = 2;
  auto first = OpenHandler(options);
  auto second = OpenHandler(options);
  ASSERT_TRUE(first && second);
  std::vector<uint32_t> a;
  std::vector<uint32_t> b;
  for (int i = 0; i < 8; ++i) {
    a.push_back(first->Random32());
    b.push_back(second->Random32());
  }
  EXPECT_EQ(a, b);
  EXPECT_GT(std::set<uint32_t>(a.begin(), a.end()).size(), 1u);

  first->Log("one");
  first->Log("two");
  first->Log("three");
  EXPECT_EQ(first->LogLines(), (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(first->log_count(), 3u);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
