#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/sockaddr.h"
#include "udp_transport/udp_quota.h"
#include "udp_transport/udp_test_peer.h"
#include "udp_transport/utp3_ctx_event_handler.h"
#include "udp_transport/wrapped_udp_socket.h"
#include "utp3/receive_message_record.h"

namespace zuza {
namespace {

using Record = Utp3::ReceiveMessageRecord;

std::atomic<int> g_backoff_sleeps{0};
void CountSleep(std::chrono::microseconds) { g_backoff_sleeps.fetch_add(1); }

// Records over buffers of their own.
class RecordBatch {
 public:
  explicit RecordBatch(size_t count) : records_(count), storage_(count, std::vector<uint8_t>(2048)) { Reset(); }
  void Reset() {
    for (size_t i = 0; i < records_.size(); ++i) {
      records_[i] = Record();
      records_[i].data = storage_[i].data();
      records_[i].length = storage_[i].size();
    }
  }
  Record* begin() { return records_.data(); }
  Record* end() { return records_.data() + records_.size(); }
  Record& operator[](size_t i) { return records_[i]; }

 private:
  std::vector<Record> records_;
  std::vector<std::vector<uint8_t>> storage_;
};

class BatchingMode {
 public:
  explicit BatchingMode(bool on) : previous_(UdpBatchingSwitch().exchange(on)) {}
  ~BatchingMode() { UdpBatchingSwitch().store(previous_); }

 private:
  const bool previous_;
};

class Utp3CtxEventHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok());
    auto socket = WrappedUdpSocket::Make(false);
    SockAddr loopback;
    loopback.SetIPv4(INADDR_LOOPBACK, 0);
    ASSERT_EQ(socket->Bind(loopback), 0);
    sockets_.push_back(socket);
    g_backoff_sleeps = 0;
    handler_ = MakeHandler();
  }
  void TearDown() override {
    handler_.reset();
    for (auto& socket : sockets_) socket->Close(false);
  }

  std::unique_ptr<Utp3CtxEventHandler> MakeHandler() {
    return std::make_unique<Utp3CtxEventHandler>(sockets_, &ring_, &wake_, send_, receive_, 7.0,
                                                 Utp3CtxEventHandler::Options{CountSleep});
  }
  uint16_t port() const { return sockets_[0]->local_address().port; }
  void PeerSends(size_t count, size_t size = 5) {
    const std::vector<uint8_t> bytes(size, 0x42);
    for (size_t i = 0; i < count; ++i) ASSERT_TRUE(peer_.SendTo(port(), bytes));
  }
  // Reads until count records are filled; the reads' results.
  std::vector<uint64_t> ReadUntil(RecordBatch& batch, size_t count) {
    std::vector<uint64_t> reads;
    size_t filled = 0;
    for (int round = 0; round < 100 && filled < count; ++round) {
      EXPECT_TRUE(handler_->WaitReadable(0));
      reads.push_back(handler_->ReadPackets(0, batch.begin() + filled, batch.end(), 0));
      filled += reads.back();
    }
    return reads;
  }

  UdpTestPeer peer_;
  std::vector<std::shared_ptr<WrappedUdpSocket>> sockets_;
  ForeignRing ring_{1, 180};
  ManagerWakeCondition wake_;
  UdpQuotaData send_;
  UdpQuotaData receive_;
  std::unique_ptr<Utp3CtxEventHandler> handler_;
};

TEST_F(Utp3CtxEventHandlerTest, SendPacketsSendsNoMoreThanTheShareHolds) {
  for (const bool batching : {true, false}) {
    SCOPED_TRACE(batching ? "sendmmsg" : "sendto");
    BatchingMode mode(batching);
    // Two shares (the quota's own and the socket's): 3 tokens each.
    send_.pool().Refill(6);
    std::array<uint8_t, 4> payload{1, 2, 3, 4};
    sockaddr_in to = peer_.address();
    std::vector<iovec> vectors(10, iovec{payload.data(), payload.size()});
    std::vector<mmsghdr> batch(10);
    for (size_t i = 0; i < batch.size(); ++i) {
      batch[i].msg_hdr.msg_name = &to;
      batch[i].msg_hdr.msg_namelen = sizeof to;
      batch[i].msg_hdr.msg_iov = &vectors[i];
      batch[i].msg_hdr.msg_iovlen = 1;
    }
    EXPECT_EQ(handler_->SendPackets(0, batch), 3u);
    EXPECT_EQ(handler_->SendPackets(0, batch), 0u);
    // A reset goes out uncharged and marks the end of what was sent.
    const std::array<uint8_t, 1> marker{9};
    sockaddr_in peer = peer_.address();
    ASSERT_TRUE(handler_->SendTo(Utp3::SockAddr(peer), marker));
    size_t data = 0;
    for (;;) {
      const auto datagram = peer_.Receive();
      ASSERT_TRUE(datagram);
      if (datagram->size() == 1) break;
      ++data;
    }
    EXPECT_EQ(data, 3u);
    // Leftover base returns as bonus at the next refill: start clean.
    handler_ = MakeHandler();
  }
}

TEST_F(Utp3CtxEventHandlerTest, ReadPacketsFillsRecordsWithLengthsAndAddresses) {
  for (const bool batching : {true, false}) {
    SCOPED_TRACE(batching ? "recvmmsg" : "recvmsg");
    BatchingMode mode(batching);
    receive_.pool().Refill(1000);
    RecordBatch batch(4);
    // Nothing waiting: EAGAIN ends the read with nothing and no debt.
    EXPECT_EQ(handler_->ReadPackets(0, batch.begin(), batch.end(), 0), 0u);
    EXPECT_EQ(handler_->receive_debt(0), 0u);

    PeerSends(1, 0);
    PeerSends(1, 5);
    ReadUntil(batch, 2);
    EXPECT_EQ(batch[0].length, 0u);
    EXPECT_EQ(batch[1].length, 5u);
    for (size_t i = 0; i < 2; ++i) {
      const SockAddr source = SockAddr::FromSockaddr(reinterpret_cast<const sockaddr*>(&batch[i].source));
      EXPECT_EQ(uint16_t{source.port}, peer_.port());
      const SockAddr local = SockAddr::FromSockaddr(reinterpret_cast<const sockaddr*>(&batch[i].local));
      EXPECT_EQ(uint16_t{local.port}, port());
      SockAddr loopback;
      loopback.SetIPv4(INADDR_LOOPBACK, port());
      EXPECT_EQ(local.CompareIp(loopback), 0);
    }
    EXPECT_EQ(handler_->receive_debt(0), 0u);
  }
}

TEST_F(Utp3CtxEventHandlerTest, AReceiveDebtStopsReadingUntilTheRefillPaysIt) {
  // The receive share holds nothing: what is read is owed.
  RecordBatch batch(8);
  PeerSends(3);
  const std::vector<uint64_t> reads = ReadUntil(batch, 1);
  ASSERT_FALSE(reads.empty());
  const uint64_t owed = reads.back();
  EXPECT_EQ(handler_->receive_debt(0), owed);

  PeerSends(1);
  batch.Reset();
  EXPECT_EQ(handler_->ReadPackets(0, batch.begin(), batch.end(), 0), 0u);
  EXPECT_EQ(handler_->receive_debt(0), owed);
  // Owing, the wait sleeps once and answers at once.
  EXPECT_TRUE(handler_->WaitReadable(0));
  EXPECT_EQ(handler_->receive_debt(0), owed);

  receive_.pool().Refill(1000);
  EXPECT_TRUE(handler_->WaitReadable(0));
  EXPECT_EQ(handler_->receive_debt(0), 0u);
  const size_t rest = 4 - owed;
  size_t filled = 0;
  for (int round = 0; round < 100 && filled < rest; ++round) {
    ASSERT_TRUE(handler_->WaitReadable(0));
    filled += handler_->ReadPackets(0, batch.begin() + filled, batch.end(), 0);
  }
  EXPECT_EQ(filled, rest);
  EXPECT_EQ(g_backoff_sleeps.load(), 0);
}

TEST_F(Utp3CtxEventHandlerTest, ForeignDatagramsReachTheRingAndSignalOnlyOnCommit) {
  handler_->CommitForeignDatagrams();
  EXPECT_FALSE(wake_.WaitUntil(std::chrono::steady_clock::now()));

  std::array<uint8_t, 3> bytes{7, 8, 9};
  for (int i = 0; i < 2; ++i) {
    Record record;
    record.data = bytes.data();
    record.length = bytes.size();
    handler_->QueueForeignDatagram(record);
    EXPECT_EQ(record.data, nullptr);
    EXPECT_EQ(record.length, 0u);
  }
  EXPECT_FALSE(wake_.WaitUntil(std::chrono::steady_clock::now()));
  handler_->CommitForeignDatagrams();
  EXPECT_TRUE(wake_.WaitUntil(std::chrono::steady_clock::now()));
  ForeignRing::Reader reader(ring_);
  ASSERT_EQ(reader.size(), 2u);
  EXPECT_EQ(reader[0].record.length, 3u);
  EXPECT_EQ(reader[1].record.data, bytes.data());
}

TEST_F(Utp3CtxEventHandlerTest, AFullRingDropsAndCountsTheExcess) {
  // net.worker_thread_late_factor = 1: 180 records at most.
  for (int i = 0; i < 500; ++i) {
    Record record;
    handler_->QueueForeignDatagram(record);
  }
  handler_->CommitForeignDatagrams();
  ForeignRing::Reader reader(ring_);
  EXPECT_LE(reader.size(), 180u);
  EXPECT_GE(reader.size(), 179u);
  EXPECT_EQ(handler_->foreign_dropped(), 500u - reader.size());
}

TEST_F(Utp3CtxEventHandlerTest, WakeupEndsABlockedWait) {
  std::promise<bool> woken;
  std::future<bool> result = woken.get_future();
  std::thread waiter([&] { woken.set_value(handler_->WaitReadable(0)); });
  handler_->Wakeup();
  EXPECT_TRUE(result.get());
  waiter.join();
  // The pipe was drained: nothing is left to end the next wait early.
  PeerSends(1);
  EXPECT_TRUE(handler_->WaitReadable(0));
}

void IgnoreSignal(int) {}

TEST_F(Utp3CtxEventHandlerTest, ASignalDuringTheWaitIsNoFailure) {
  struct sigaction action{};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: poll fails with EINTR
  struct sigaction previous{};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  std::atomic<bool> waiting{false};
  std::promise<bool> done;
  std::future<bool> result = done.get_future();
  std::thread waiter([&] {
    waiting = true;
    done.set_value(handler_->WaitReadable(0));
  });
  while (!waiting) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) pthread_kill(waiter.native_handle(), SIGUSR1);
  PeerSends(1);
  EXPECT_TRUE(result.get());
  waiter.join();
  EXPECT_EQ(g_backoff_sleeps.load(), 0);
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(Utp3CtxEventHandlerTest, ThreadsRunUntilJoined) {
  std::atomic<int> ran{0};
  const Utp3::ThreadHandle first = handler_->StartThread([&] { ran += 1; });
  const Utp3::ThreadHandle second = handler_->StartThread([&] { ran += 10; });
  EXPECT_NE(first, second);
  handler_->JoinThread(second);
  handler_->JoinThread(first);
  EXPECT_EQ(ran.load(), 11);
}

}  // namespace
}  // namespace zuza
