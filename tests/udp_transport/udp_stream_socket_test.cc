#include "udp_transport/udp_stream_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/random_generator.h"
#include "net/arena_span.h"
#include "net/bandwidth_channel.h"
#include "net/incoming_connections.h"
#include "net/net_stats.h"
#include "net/socket_stats.h"
#include "platform/vavo_error.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "udp_transport/data_pipe_udp_thread.h"
#include "udp_transport/udp_socket_manager.h"
#include "udp_transport/udp_socket_wrapper.h"
#include "utp3/in_mem_log.h"
#include "utp3/log_sink.h"

namespace zuza {
namespace udp_stream_socket_test {

SockAddr Address(uint32_t ip, uint16_t port) {
  SockAddr address;
  address.SetIPv4(ip, port);
  return address;
}

const SockAddr kInternetPeer = Address(0x08080808, 5000);  // 8.8.8.8
const SockAddr kLanPeer = Address(0xc0a80105, 5000);       // 192.168.1.5

// The pipe above the stream pipe: what reaches it, and the stream pipe's
// delivered total at each span (one value per delivery).
class TopPipe : public DataPipe {
 public:
  explicit TopPipe(const UDPStreamSocket* stream = nullptr) : stream_(stream) {}
  void DataPipeOnData(DataPipe*, ArenaSpan&& span) override {
    bytes.insert(bytes.end(), span.data(), span.data() + span.size());
    if (stream_) deliveries.insert(stream_->delivered());
    span.Release();
  }
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override {
    states.push_back(static_cast<int>(state));
    last_error = error;
    DataPipe::DataPipeOnState(from, state, error);
  }
  void OnWritable() override { ++writable; }

  const UDPStreamSocket* stream_;
  std::vector<uint8_t> bytes;
  std::set<uint64_t> deliveries;
  std::vector<int> states;
  DataPipeError last_error;
  int writable = 0;
};

// A transport that takes at most `room` bytes per write.
class FakeWrapper : public UDPSocketBase {
 public:
  FakeWrapper(UDPSocketManager* manager, const SockAddr& peer, bool* deleted)
      : manager_(manager), peer_(peer), deleted_(deleted) {}
  ~FakeWrapper() override {
    if (deleted_) *deleted_ = true;
  }
  UDPSocketManager* GetManager() const override { return manager_; }
  SockAddr GetPeerAddress() const override { return peer_; }
  SockAddr GetLocalAddress() const override { return Address(0x0a000001, 7000); }
  size_t Write(std::span<const uint8_t> bytes) override {
    const size_t taken = std::min(bytes.size(), room);
    written.insert(written.end(), bytes.begin(), bytes.begin() + taken);
    room -= taken;
    return taken;
  }
  int Connect(UDPSocketManager&, const SockAddr&) override { return 0; }
  TRANSPORT GetTransport() const override { return TRANSPORT::uTP3; }
  void ReadDrained(uint64_t delivered) override { drained.push_back(delivered); }
  ByteCounts GetByteCounts() const override { return {written.size(), 0}; }
  std::optional<uint64_t> GetRoundTripMicros() const override { return std::nullopt; }
  std::string GetName() const override { return "fake"; }
  void RequestWritable() override { ++writable_requests; }

  size_t room = SIZE_MAX;
  std::vector<uint8_t> written;
  std::vector<uint64_t> drained;
  int writable_requests = 0;

 private:
  UDPSocketManager* manager_;
  SockAddr peer_;
  bool* deleted_;
};

ArenaSpan Bytes(size_t size, uint8_t first = 0) {
  ArenaSpan span = ArenaSpan::NewHeap(size);
  for (size_t i = 0; i < size; ++i) span.data()[i] = static_cast<uint8_t>(first + i);
  return span;
}

// A manager that never runs: the test thread stands in for its thread.
class UdpStreamSocketTest : public ::testing::Test {
 protected:
  // Raised errors are logged with their context.
  ScopedLogMask mask_{kLogNetwork | kLogVerbose};

  // A stream pipe under a TopPipe, as an outgoing connection over transport
  // to peer; the connect's result.
  int ConnectStream(TRANSPORT transport, const SockAddr& peer = kInternetPeer) {
    stream_ = new UDPStreamSocket(peer, transport, &channel_, false, false);
    top_ = std::make_unique<TopPipe>(stream_);
    DataPipe::Attach(*top_, std::unique_ptr<DataPipe>(stream_));
    return stream_->Connect(manager_, peer, transport);
  }
  // The same over an accepted fake transport.
  FakeWrapper* AdoptFake(const SockAddr& peer = kInternetPeer) {
    stream_ = new UDPStreamSocket(peer, TRANSPORT::uTP3, &channel_, false, true);
    top_ = std::make_unique<TopPipe>(stream_);
    DataPipe::Attach(*top_, std::unique_ptr<DataPipe>(stream_));
    auto fake = std::make_unique<FakeWrapper>(&manager_, peer, &fake_deleted_);
    FakeWrapper* const raw = fake.get();
    stream_->Adopt(std::move(fake), manager_);
    return raw;
  }
  // Stops and deletes the stack under the top, as the connection pool does.
  // A seam below the top stops its lower pipes here, the manager's thread
  // being the test's.
  void TearDownStack(DataPipe& top) {
    if (top.state() < DataPipe::State::kFailed) top.SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
    DataPipe::StopList stop_list;
    DataPipe::Stack stack;
    if (auto* seam = dynamic_cast<CrossThreadDataPipe*>(top.lower())) {
      seam->StopLowerWorkers(stop_list, stack);
    } else {
      top.StopStackWorkers(stop_list, stack);
    }
    top.DeleteLower();
    for (auto& step : stop_list) step();
  }
  void TearDown() override {
    if (top_) TearDownStack(*top_);
  }
  UTP3SocketWrapper& Utp3Wrapper() { return *static_cast<UTP3SocketWrapper*>(stream_->wrapper()); }

  static std::shared_ptr<TransferSettings> RegisteredSettings() {
    // Connection ids come from the process generator, which the daemon
    // seeds at start-up.
    SeedRandomGeneratorWord(0x5eed);
    auto settings = std::make_shared<TransferSettings>(nullptr);
    RegisterSettings(settings.get());
    return settings;
  }

  std::shared_ptr<TransferSettings> settings_ = RegisteredSettings();
  MainSettings main_settings_;
  UDPSocketManager manager_{settings_, SettingsView(main_settings_)};
  NetStatsSet stats_;
  BandwidthChannel channel_{stats_};
  UDPStreamSocket* stream_ = nullptr;  // owned by top_
  std::unique_ptr<TopPipe> top_;
  bool fake_deleted_ = false;
};

TEST_F(UdpStreamSocketTest, AUtp3ConnectWithoutAnEngineSocketAnswersOneAndNeverConnects) {
  EXPECT_EQ(ConnectStream(TRANSPORT::uTP3), 1);
  EXPECT_EQ(stream_->state(), DataPipe::State::kNotConnected);
  EXPECT_EQ(stream_->rate_entry(), nullptr);
  EXPECT_TRUE(Utp3Wrapper().detached());
  EXPECT_EQ(Utp3Wrapper().GetName(), "<detached>");
  EXPECT_EQ(Utp3Wrapper().Write(std::vector<uint8_t>(10)), 0u);
  EXPECT_EQ(channel_.socket_count(), 0u);
}

TEST_F(UdpStreamSocketTest, Utp3WritableConnectsOnceAndSignalsEveryTime) {
  ConnectStream(TRANSPORT::uTP3);
  for (int i = 0; i < 3; ++i) Utp3Wrapper().OnWritable();
  EXPECT_EQ(top_->states, std::vector<int>{1});
  EXPECT_EQ(top_->writable, 3);
  Utp3Wrapper().OnClose();
  EXPECT_EQ(top_->states, (std::vector<int>{1, 3}));
}

TEST_F(UdpStreamSocketTest, Utp3ErrorsFailThePipeWithTheirTexts) {
  struct Case {
    int32_t code;
    std::string text;
  };
  const std::string own_text = GetVavoErrorText(VAVO_ERROR::SE_NET_UTP3_ERROR);
  for (const Case& c : {Case{101, "timeout"}, Case{102, "connection declined"}, Case{103, "connection aborted"},
                        Case{7, own_text}}) {
    SCOPED_TRACE(c.code);
    if (top_) TearDownStack(*top_);
    ConnectStream(TRANSPORT::uTP3);
    CaptureLog log;
    Utp3Wrapper().OnError(c.code, "engine text");
    EXPECT_TRUE(log.Contains("SE_NET_UTP3_ERROR UDPSocket error: " + c.text));
    EXPECT_EQ(stream_->state(), DataPipe::State::kFailed);
    EXPECT_EQ(top_->states, std::vector<int>{2});
    EXPECT_EQ(top_->last_error.code, VAVO_ERROR::SE_NET_UTP3_ERROR);
    EXPECT_EQ(top_->last_error.message, c.text);
    EXPECT_TRUE(Utp3Wrapper().detached());
  }
}

TEST_F(UdpStreamSocketTest, Utp3DataIsDeliveredPerMebibyteCopiedAndAtTheEnd) {
  ConnectStream(TRANSPORT::uTP3);
  constexpr size_t kChunk = 64 * 1024;
  constexpr size_t kTotal = 3 * 1024 * 1024;
  std::vector<uint8_t> payload(kTotal);
  std::iota(payload.begin(), payload.end(), uint8_t{0});
  std::vector<Utp3::RecvChunk> chunks(kTotal / kChunk);
  for (size_t i = 0; i < chunks.size(); ++i) chunks[i].bytes = {payload.data() + i * kChunk, kChunk};
  Utp3Wrapper().OnData(chunks);
  EXPECT_EQ(top_->bytes, payload);
  // Each delivery's spans saw the total before it: 0, 1 MiB, 2 MiB.
  EXPECT_EQ(top_->deliveries, (std::set<uint64_t>{0, 1048576, 2097152}));
  EXPECT_EQ(stream_->delivered(), kTotal);
  // An empty run only delivers, and finds nothing.
  Utp3Wrapper().OnData({});
  EXPECT_EQ(stream_->delivered(), kTotal);
}

TEST_F(UdpStreamSocketTest, FirstGenerationEventsMoveThePipe) {
  ASSERT_EQ(ConnectStream(TRANSPORT::uTP), 0);
  auto& wrapper = *static_cast<UTPSocketWrapper*>(stream_->wrapper());
  UtpContext* const context = manager_.utp_context();
  auto state = [&](UtpStateEvent event) {
    context->Call({.socket = wrapper.socket(), .id = UtpCallbackId::UTP_ON_STATE_CHANGE, .state = event});
  };
  state(UtpStateEvent::UTP_STATE_DESTROYING);
  EXPECT_TRUE(top_->states.empty());
  EXPECT_EQ(top_->writable, 0);
  state(UtpStateEvent::UTP_STATE_CONNECT);
  state(UtpStateEvent::UTP_STATE_WRITABLE);
  state(UtpStateEvent::UTP_STATE_DESTROYING);
  EXPECT_EQ(top_->states, std::vector<int>{1});
  EXPECT_EQ(top_->writable, 1);

  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  context->Call({.socket = wrapper.socket(), .buffer = bytes, .id = UtpCallbackId::UTP_ON_READ});
  // A run of reads is delivered once the manager's pass ends; the timer
  // step delivers too.
  stream_->OnTimerStep();
  EXPECT_EQ(top_->bytes, bytes);

  state(UtpStateEvent::UTP_STATE_EOF);
  EXPECT_EQ(top_->states, (std::vector<int>{1, 3}));
}

TEST_F(UdpStreamSocketTest, FirstAndSecondGenerationErrorsFailThePipeWithTheirTexts) {
  struct Case {
    TRANSPORT transport;
    int code;
    VAVO_ERROR error;
    std::string text;
  };
  for (const Case& c : {Case{TRANSPORT::uTP, 1, VAVO_ERROR::SE_NET_UTP_ERROR, "connection aborted"},
                        Case{TRANSPORT::uTP, 3, VAVO_ERROR::SE_NET_UTP_ERROR, "timeout"},
                        Case{TRANSPORT::uTP2, 2, VAVO_ERROR::SE_NET_UTP2_ERROR, "connection declined"},
                        Case{TRANSPORT::uTP2, 4, VAVO_ERROR::SE_NET_UTP2_ERROR, "unsuccessful data sending"},
                        Case{TRANSPORT::uTP2, 9, VAVO_ERROR::SE_NET_UTP2_ERROR,
                             GetVavoErrorText(VAVO_ERROR::SE_NET_UTP2_ERROR)}}) {
    SCOPED_TRACE(c.code);
    if (top_) TearDownStack(*top_);
    UTP2_SetCallback(manager_.utp2_context(), Utp2CallbackId::UTP2_SENDTO,
                     [](const Utp2CallbackArguments& arguments) -> uint64_t { return arguments.buffer.size(); });
    ASSERT_EQ(ConnectStream(c.transport), 0);
    CaptureLog log;
    if (c.transport == TRANSPORT::uTP) {
      manager_.utp_context()->Call({.socket = static_cast<UTPSocketWrapper*>(stream_->wrapper())->socket(),
                                    .id = UtpCallbackId::UTP_ON_ERROR,
                                    .error = static_cast<UtpError>(c.code)});
    } else {
      manager_.utp2_context()->Call({.socket = static_cast<UTP2SocketWrapper*>(stream_->wrapper())->socket(),
                                     .id = Utp2CallbackId::UTP2_ON_ERROR,
                                     .error = static_cast<Utp2Error>(c.code)});
    }
    EXPECT_EQ(top_->states, std::vector<int>{2});
    EXPECT_EQ(top_->last_error.code, c.error);
    EXPECT_TRUE(log.Contains("UDPSocket error: " + c.text));
    EXPECT_EQ(top_->last_error.message, c.text);
  }
}

TEST_F(UdpStreamSocketTest, ASecondGenerationConnectWhoseSynCannotLeaveFailsAtOnce) {
  UTP2_SetCallback(manager_.utp2_context(), Utp2CallbackId::UTP2_SENDTO,
                   [](const Utp2CallbackArguments& arguments) -> uint64_t {
                     *arguments.send_status = static_cast<uint8_t>(Utp2SendStatus::failed);
                     return 0;
                   });
  EXPECT_NE(ConnectStream(TRANSPORT::uTP2), 0);
  EXPECT_EQ(top_->states, std::vector<int>{2});
  EXPECT_EQ(top_->last_error.code, VAVO_ERROR::SE_NET_UTP2_ERROR);
  EXPECT_EQ(top_->last_error.message, "unsuccessful data sending");
  EXPECT_EQ(stream_->rate_entry(), nullptr);
}

TEST_F(UdpStreamSocketTest, AFirstGenerationConnectTimesOutAfterFiveSyns) {
  // The callbacks stay with the context after the body returns (the stack's
  // teardown still reads the clock), so what they share lives with them.
  const auto now_ms = std::make_shared<uint64_t>(1000000);
  const auto syns = std::make_shared<int>(0);
  UtpContext* const context = manager_.utp_context();
  UTP_SetCallback(context, UtpCallbackId::UTP_GET_MILLISECONDS,
                  [now_ms](const UtpCallbackArguments&) -> uint64_t { return *now_ms; });
  UTP_SetCallback(context, UtpCallbackId::UTP_GET_MICROSECONDS,
                  [now_ms](const UtpCallbackArguments&) -> uint64_t { return *now_ms * 1000; });
  UTP_SetCallback(context, UtpCallbackId::UTP_SENDTO, [syns](const UtpCallbackArguments& arguments) -> uint64_t {
    if (arguments.buffer.size() >= 1 && (arguments.buffer[0] >> 4) == 4) ++*syns;
    return arguments.buffer.size();
  });
  ASSERT_EQ(ConnectStream(TRANSPORT::uTP), 0);
  for (int step = 0; step < 600 && top_->states.empty(); ++step) {
    *now_ms += 500;
    UTP_CheckTimeouts(context);
  }
  EXPECT_EQ(top_->states, std::vector<int>{2});
  EXPECT_EQ(top_->last_error.code, VAVO_ERROR::SE_NET_UTP_ERROR);
  EXPECT_EQ(top_->last_error.message, "timeout");
  EXPECT_EQ(*syns, 5);
}

TEST_F(UdpStreamSocketTest, DeliveryPassesOnlyTheDownloadAllowance) {
  AdoptFake();
  ASSERT_NE(stream_->rate_entry(), nullptr);
  std::vector<uint8_t> item(4000);
  std::iota(item.begin(), item.end(), uint8_t{0});
  stream_->AppendIncoming(item);
  stream_->rate_entry()->download().allowance.store(1000);
  EXPECT_EQ(stream_->Deliver(), 1000u);
  EXPECT_EQ(top_->bytes, std::vector<uint8_t>(item.begin(), item.begin() + 1000));
  EXPECT_EQ(stream_->rate_entry()->download().pending.load(), 1000);
  // Nothing left of the allowance: nothing moves.
  stream_->rate_entry()->download().allowance.store(-20);
  EXPECT_EQ(stream_->Deliver(), 0u);
  stream_->rate_entry()->download().allowance.store(5000);
  EXPECT_EQ(stream_->Deliver(), 3000u);
  EXPECT_EQ(top_->bytes, item);
  auto* fake = static_cast<FakeWrapper*>(stream_->wrapper());
  EXPECT_EQ(fake->drained, (std::vector<uint64_t>{1000, 3000}));
  EXPECT_EQ(stream_->delivered(), 4000u);
}

TEST_F(UdpStreamSocketTest, EachDeliveryStepIsTracedWhileTheTraceIsOn) {
  AdoptFake();
  std::vector<std::string> lines;
  Utp3::LogSink previous = Utp3::SetLogSink([&lines](std::string_view text) {
    if (text.starts_with("U3:recv")) lines.emplace_back(text);
  });
  stream_->AppendIncoming(std::vector<uint8_t>(3000, 1));
  stream_->AppendIncoming(std::vector<uint8_t>(2000, 2));
  stream_->rate_entry()->download().allowance.store(4000);
  // Off: nothing is recorded.
  EXPECT_EQ(stream_->Deliver(), 4000u);
  stream_->AppendIncoming(std::vector<uint8_t>(500, 3));
  // The allowance counts from its last refill: 1,600 more.
  stream_->rate_entry()->download().allowance.store(4000 + 1600);
  Utp3::InMemLog::Global().Toggle();
  EXPECT_EQ(stream_->Deliver(), 1500u);
  Utp3::InMemLog::Global().Toggle();
  Utp3::SetLogSink(std::move(previous));
  // One entry per item walked: the allowance left before it, its size.
  const std::string pipe = std::to_string(reinterpret_cast<uintptr_t>(stream_));
  EXPECT_EQ(lines, (std::vector<std::string>{"U3:recv\tthis;toDeliver;itemSize\t" + pipe + "\t1600\t1000\t0",
                                             "U3:recv\tthis;toDeliver;itemSize\t" + pipe + "\t600\t500\t0"}));
}

TEST_F(UdpStreamSocketTest, AWriteBeyondTheUploadAllowanceKeepsTheRestForTheNextWritable) {
  // The seam above the stream pipe, whose manager never runs: the test
  // calls OnWritable itself.
  auto udp = std::make_unique<DataPipeUdpThread>(manager_);
  stream_ = new UDPStreamSocket(kInternetPeer, TRANSPORT::uTP3, &channel_, false, true);
  DataPipe::Attach(*udp, std::unique_ptr<DataPipe>(stream_));
  auto owned = std::make_unique<FakeWrapper>(&manager_, kInternetPeer, nullptr);
  FakeWrapper* const fake = owned.get();
  stream_->Adopt(std::move(owned), manager_);
  stream_->rate_entry()->upload().allowance.store(4000);

  ArenaSpan direct = Bytes(10000);
  EXPECT_FALSE(stream_->Write(nullptr, std::move(direct)));
  EXPECT_EQ(direct.size(), 6000u);
  EXPECT_EQ(fake->written.size(), 4000u);
  EXPECT_EQ(stream_->rate_entry()->upload().pending.load(), 4000);
  direct.Release();
  fake->written.clear();

  // The allowance counts what was sent since its last refill: 4,000 more.
  stream_->rate_entry()->upload().allowance.store(8000);
  EXPECT_TRUE(udp->Write(nullptr, Bytes(10000, 0)));
  EXPECT_TRUE(udp->Write(nullptr, Bytes(100, 77)));
  udp->OnWritable();
  EXPECT_EQ(fake->written.size(), 4000u);
  // The rest of the first span goes before the second.
  stream_->rate_entry()->upload().allowance.store(200000);
  udp->OnWritable();
  ASSERT_EQ(fake->written.size(), 10100u);
  EXPECT_EQ(fake->written[4000], static_cast<uint8_t>(4000));
  EXPECT_EQ(fake->written[10000], 77);
  // The stream pipe's writable request reaches the transport.
  stream_->OnWritable();
  EXPECT_EQ(fake->writable_requests, 1);
  TopPipe top;
  DataPipe::Attach(top, std::move(udp));
  TearDownStack(top);
}

TEST_F(UdpStreamSocketTest, OptionZeroMakesTheConnectionExempt) {
  AdoptFake();
  SocketStats* const before = stream_->rate_entry();
  ASSERT_FALSE(before->exempt());
  stream_->SetOpt(0, 1);
  ASSERT_NE(stream_->rate_entry(), nullptr);
  EXPECT_TRUE(stream_->rate_entry()->exempt());
  EXPECT_TRUE(stream_->rate_entry()->internet());
  EXPECT_EQ(channel_.socket_count(), 1u);
  // Exempt: no allowance limits a write.
  EXPECT_TRUE(stream_->Write(nullptr, Bytes(100000)));
}

TEST_F(UdpStreamSocketTest, ALocalPeerIsExemptUnlessLocalPeersAreRateLimited) {
  struct Case {
    SockAddr peer;
    bool limit_local;
    bool exempt;
    bool internet;
  };
  for (const Case& c : {Case{kLanPeer, false, true, false}, Case{kLanPeer, true, false, false},
                        Case{kInternetPeer, false, false, true}, Case{kInternetPeer, true, false, true}}) {
    SCOPED_TRACE(testing::Message() << c.limit_local << " " << c.internet);
    if (top_) TearDownStack(*top_);
    main_settings_.rate_limit_local_peers.store(c.limit_local ? 1 : 0);
    AdoptFake(c.peer);
    EXPECT_EQ(stream_->rate_entry()->exempt(), c.exempt);
    EXPECT_EQ(stream_->rate_entry()->internet(), c.internet);
    EXPECT_EQ(channel_.socket_count(), 1u);
  }
}

TEST_F(UdpStreamSocketTest, AnAcceptedConnectionIsRefusedWhileIncomingConnectionsAre) {
  // No core message thread runs here, which refuses as well.
  for (bool refused : {true, false}) {
    SetIncomingConnectionsRefused(refused);
    bool deleted = false;
    EXPECT_EQ(UDPStreamSocket::Accept(std::make_unique<FakeWrapper>(&manager_, kInternetPeer, &deleted)), nullptr);
    EXPECT_TRUE(deleted);
  }
  SetIncomingConnectionsRefused(false);
  // A refused first-generation connection closes its transport socket.
  UTPSocket* const socket = UTP_CreateSocket(manager_.utp_context());
  EXPECT_EQ(UDPStreamSocket::Accept(std::make_unique<UTPSocketWrapper>(socket)), nullptr);
  EXPECT_EQ(UTP_GetUserData(socket), nullptr);
}

TEST_F(UdpStreamSocketTest, StoppingTheStackDeletesTheWrapperAndReleasesItsEntry) {
  AdoptFake();
  EXPECT_EQ(top_->states, std::vector<int>{1});
  EXPECT_TRUE(top_->GetDstAddr().Equals(kInternetPeer));
  EXPECT_TRUE(top_->GetLocalAddr().Equals(Address(0x0a000001, 7000)));
  EXPECT_FALSE(top_->IsOutgoing());
  stream_->AppendIncoming(std::vector<uint8_t>(100, 1));
  TearDownStack(*top_);
  top_.reset();
  EXPECT_TRUE(fake_deleted_);
  EXPECT_EQ(channel_.socket_count(), 0u);
}

}  // namespace udp_stream_socket_test
}  // namespace zuza
