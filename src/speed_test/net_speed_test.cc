#include "speed_test/net_speed_test.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "base/sockaddr.h"
#include "base/strfmt.h"
#include "core/run_context.h"
#include "discovery/tunnelled_socket_opener.h"
#include "discovery/vavo_discovery.h"
#include "identity/folder_key.h"
#include "net/arena_span.h"
#include "net/data_pipe_thread_config.h"
#include "peers/vavo_peer.h"
#include "platform/timer_list.h"
#include "platform/vavo_error.h"
#include "speed_test/net_speed_test_discovery_settings.h"
#include "utp3/in_mem_log.h"

namespace zuza {

namespace {

// The debug log category of the test's status and final lines.
constexpr uint32_t kSpeedTestLog = 0x2;

constexpr uint8_t kTypeBlock = 0;
constexpr uint8_t kTypeAck = 1;
constexpr uint64_t kMicrosecondsPerSecond = 1000000;

const char* DirectionText(int32_t direction) {
  switch (direction) {
    case NetSpeedTest::kUpload:
      return "upload";
    case NetSpeedTest::kDownload:
      return "download";
    default:
      return "upload/download";
  }
}

// A delay far beyond any run (over 100,000 years) that the monotonic clock
// can still be added to without wrapping.
constexpr uint64_t kLongestDelayMicroseconds = uint64_t{1} << 62;

// The sum of two spans of seconds as a timer delay, held at the longest
// delay: the caller's values are not bounded, and a delay that wrapped
// would fire at once.
uint64_t DelayMicroseconds(uint64_t first, uint64_t second) {
  constexpr uint64_t kLongestSeconds = kLongestDelayMicroseconds / kMicrosecondsPerSecond;
  if (first >= kLongestSeconds || second >= kLongestSeconds - first) return kLongestDelayMicroseconds;
  return (first + second) * kMicrosecondsPerSecond;
}

void WriteIndex(uint8_t* out, uint32_t index) {
  out[0] = static_cast<uint8_t>(index >> 24);
  out[1] = static_cast<uint8_t>(index >> 16);
  out[2] = static_cast<uint8_t>(index >> 8);
  out[3] = static_cast<uint8_t>(index);
}

uint32_t ReadIndex(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
         static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
}

}  // namespace

NetSpeedTest::NetSpeedTest() : NetSpeedTest(DataPipeThreadConfig::GetDefaultConfig()) {}

NetSpeedTest::NetSpeedTest(const DataPipeThreadConfig& thread) : thread_(thread) {}

NetSpeedTest::~NetSpeedTest() {
  CloseSocket();
  tick_timer_.reset();
  timeout_timer_.reset();
  // The discovery goes before its settings; it must not report to a test
  // that is half gone.
  if (discovery_) discovery_->SetCallback(nullptr);
  discovery_.reset();
  discovery_settings_.reset();
}

void NetSpeedTest::SetDuration(uint64_t seconds) { duration_ = seconds != 0 ? seconds : kDefaultDurationSeconds; }

void NetSpeedTest::SetConnectTimeout(uint64_t seconds) {
  if (seconds != 0) connect_timeout_ = seconds;
}

void NetSpeedTest::SetPacketSize(uint64_t bytes) {
  if (bytes != 0) packet_size_ = bytes;
}

void NetSpeedTest::SetBufferSize(uint64_t bytes) {
  if (bytes != 0) buffer_size_ = bytes;
}

bool NetSpeedTest::IsUpload() const { return direction_ == kUpload || direction_ == kUploadDownload; }

bool NetSpeedTest::IsDownload() const { return direction_ == kDownload || direction_ == kUploadDownload; }

bool NetSpeedTest::IsInitiator() const {
  if (direction_ == kUpload) return true;
  if (direction_ != kUploadDownload || !test_peer_) return false;
  return OwnPeerId().bytes() > test_peer_->GetPeerID().bytes();
}

PeerID NetSpeedTest::OwnPeerId() const { return PeerIdOrLocal(folder_key_ ? folder_key_->GetPeerId() : PeerID()); }

std::shared_ptr<Timer> NetSpeedTest::AddTimer(void (NetSpeedTest::*callback)(), uint64_t delay_us,
                                              uint64_t period_us) {
  auto timer = std::make_shared<Timer>();
  // The test holds the only strong reference: dropping it cancels the
  // timer, so the callback never outlives the test.
  timer->InitWithCallback([this, callback] { (this->*callback)(); }, delay_us, period_us);
  thread_.add_timer(timer);
  return timer;
}

void NetSpeedTest::Start() {
  const std::string starting = FormatString("starting speed test, direction: %s", DirectionText(direction_));
  std::string refused_size;
  if (packet_size_ < kHeaderSize || packet_size_ > kMaxPacketSize) {
    refused_size = FormatString("packet size %Lu is outside %Lu..%Lu bytes", static_cast<unsigned long long>(packet_size_),
                                static_cast<unsigned long long>(kHeaderSize),
                                static_cast<unsigned long long>(kMaxPacketSize));
  } else if (buffer_size_ > kMaxBufferSize) {
    refused_size = FormatString("buffer size %Lu is above %Lu bytes", static_cast<unsigned long long>(buffer_size_),
                                static_cast<unsigned long long>(kMaxBufferSize));
  }
  if (!folder_key_ || !folder_key_->IsValid() || !run_context_ || !run_context_->settings() ||
      !refused_size.empty()) {
    ReportStatus(starting);
    if (!refused_size.empty()) ReportStatus(refused_size);
    Complete("test failed");
    return;
  }
  if (discovery_) discovery_->SetCallback(nullptr);
  discovery_.reset();
  discovery_settings_ = std::make_unique<NetSpeedTestDiscoverySettings>(run_context_->settings(),
                                                                        run_context_->main_settings());
  discovery_ = std::make_unique<VavoDiscovery>(run_context_, folder_key_, this, discovery_settings_.get());
  timeout_timer_ = AddTimer(&NetSpeedTest::OnTimeout, DelayMicroseconds(connect_timeout_, duration_), 0);
  ReportStatus(starting);
}

void NetSpeedTest::ReportStatus(const std::string& text) {
  LogMaskedStrict(kSpeedTestLog, "NET_SPEED: STATUS: %s", text.c_str());
  status_signal_.Emit(text, false);
}

void NetSpeedTest::Complete(const std::string& text) {
  if (completed_) return;
  completed_ = true;
  timeout_timer_.reset();
  tick_timer_.reset();
  CloseSocket();
  LogMaskedStrict(kSpeedTestLog, "NET_SPEED: COMPLETE: %s", text.c_str());
  status_signal_.Emit(text, true);
}

void NetSpeedTest::OnTimeout() {
  Complete("test failed");
  timeout_timer_.reset();
}

void NetSpeedTest::CloseSocket() {
  if (!socket_) return;
  // Held here: closing may drop the tunnel's reference.
  const std::shared_ptr<TunnelledSocket> socket = std::move(socket_);
  socket->Close();
}

void NetSpeedTest::AttachSocket(std::shared_ptr<TunnelledSocket> socket) {
  socket_ = std::move(socket);
  socket_->SetListener(this);
}

// ---- Discovery ----

void NetSpeedTest::OnPeerFound(const PeerID& peer, const SockAddr& address, TRANSPORT transport, uint32_t version,
                               const ByteVector& /*certificate_name*/, bool /*encrypted_peer*/) {
  if (test_peer_) {
    // Only the first peer is ever used; a second one means two other
    // devices run a test of this secret.
    LOG_ASSERT(test_peer_->GetPeerID() == peer);
    return;
  }
  const std::string version_text =
      FormatString("%d.%d.%d", static_cast<int>(version >> 24), static_cast<int>((version >> 16) & 0xff),
                   static_cast<int>(version & 0xff));
  ReportStatus(FormatString("found peer [%04X] %A transport:%s version: %s", static_cast<unsigned>(peer.ShortId()),
                            &address, GetTransportName(transport), version_text.c_str()));
  test_peer_ =
      std::make_shared<VavoPeer>(run_context_->settings(), peer, 0, nullptr, run_context_->main_settings());
  // A finished test (timed out before the peer came) opens nothing: its
  // ticks would start with the duration it had left, or none.
  if (completed_ || !IsInitiator()) return;
  AttachSocket(std::make_shared<TunnelledSocket>(*run_context_->settings(), thread_));
  TunnelledSocketOpener* opener = socket_opener_ ? socket_opener_ : discovery_.get();
  if (opener && opener->OpenTunneledConnection(peer, socket_)) {
    ReportStatus("opening outgoing tunnel");
  } else {
    Complete("connect attempt failed");
  }
}

void NetSpeedTest::OnPeerLost(const PeerID& peer) {
  if (test_peer_) Complete(FormatString("lost peer [%04X]", static_cast<unsigned>(peer.ShortId())));
}

void NetSpeedTest::OnConnectionError(const PeerID& peer, const SockAddr& address, TRANSPORT transport,
                                     VAVO_ERROR code, std::string_view message) {
  const std::string text(message);
  ReportStatus(FormatString("conn error [%04X] %A transport:%s %s (%s)", static_cast<unsigned>(peer.ShortId()),
                            &address, GetTransportName(transport), GetVavoErrorName(code).c_str(), text.c_str()));
}

void NetSpeedTest::OnIncomingConnection(const PeerID& peer, std::shared_ptr<TunnelledSocket> socket) {
  ReportStatus(FormatString("got incoming connection from peer [%04X]", static_cast<unsigned>(peer.ShortId())));
  // A finished test would restart its ticks with no duration left, and a
  // second stream would leave the first one calling the test: neither is
  // taken.
  if (completed_ || socket_) {
    socket->Close();
    return;
  }
  AttachSocket(std::move(socket));
  StartTransfer();
  // Bytes that came before the test listened.
  if (socket_) OnData(socket_.get());
}

// ---- Transfer ----

void NetSpeedTest::StartTransfer() {
  tick_timer_ = AddTimer(&NetSpeedTest::OnTick, kMicrosecondsPerSecond, kMicrosecondsPerSecond);
  if (!IsUpload()) return;
  const uint64_t blocks = std::min(buffer_size_ / packet_size_, kMaxBlocksInFlight);
  for (uint64_t i = 0; i < blocks && socket_; ++i) SendBlock();
}

void NetSpeedTest::SendBlock() {
  ArenaSpan span = socket_->AllocSpan(packet_size_);
  const int filler = std::rand();
  std::memset(span.data(), static_cast<uint8_t>(filler), packet_size_);
  span.data()[0] = kTypeBlock;
  const uint32_t index = next_block_index_;
  WriteIndex(span.data() + 1, index);
  Utp3::InMemLog& trace = Utp3::InMemLog::Global();
  if (trace.IsOn()) trace.Record("netspeed:send", "index", index);
  // A write that fails leaves the block in flight: the stream's state or
  // the time-out ends the test.
  socket_->Send(std::move(span));
  in_flight_.insert(index);
  ++next_block_index_;
}

void NetSpeedTest::OnData(TunnelledSocket* socket) {
  // Each pass checks again: a send may end the test and let the stream go.
  while (socket == socket_.get()) {
    SpanViewQueue& queue = socket->receive_queue();
    if (bytes_to_discard_ != 0) {
      // The rest of a block goes only once all of it has come.
      if (queue.bytes() < bytes_to_discard_) return;
      queue.Drop(bytes_to_discard_);
      bytes_to_discard_ = 0;
    }
    if (queue.bytes() < kHeaderSize) return;
    std::array<uint8_t, kHeaderSize> header;
    queue.Read(header.data(), header.size());
    const uint32_t index = ReadIndex(header.data() + 1);
    if (header[0] == kTypeBlock) {
      bytes_received_ += kHeaderSize;
      Utp3::InMemLog& trace = Utp3::InMemLog::Global();
      if (trace.IsOn()) trace.Record("netspeed:ack", "index", index);
      ArenaSpan ack = socket->AllocSpan(kHeaderSize);
      ack.data()[0] = kTypeAck;
      std::memcpy(ack.data() + 1, header.data() + 1, kHeaderSize - 1);
      socket->Send(std::move(ack));
      bytes_received_ += packet_size_ - kHeaderSize;
      bytes_to_discard_ = packet_size_ - kHeaderSize;
    } else if (header[0] == kTypeAck && in_flight_.erase(index) == 1) {
      SendBlock();
    } else {
      OnProtocolViolation();
      return;
    }
  }
}

void NetSpeedTest::OnProtocolViolation() {
  LogAssertFailed(__FILE__, __LINE__);
  Complete("");
}

void NetSpeedTest::OnStateChanged(TunnelledSocket* socket) {
  if (socket != socket_.get()) return;
  switch (socket->state()) {
    case DataPipe::State::kConnected:
      ReportStatus("connected");
      StartTransfer();
      break;
    case DataPipe::State::kFailed:
    case DataPipe::State::kClosed:
      Complete("");
      break;
    default:
      break;
  }
}

void NetSpeedTest::OnTick() {
  if (IsDownload()) {
    ReportStatus(FormatString("%Y/s", bytes_received_));
    bytes_received_ = 0;
  }
  if (--duration_ == 0) Complete("");
}

}  // namespace zuza
