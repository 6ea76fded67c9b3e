#include "discovery/tracker_server.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_emitters.h"
#include "codec/bencoding.h"
#include "core/core_sequence.h"
#include "core/message_thread.h"
#include "core/task_timer.h"
#include "net/arena_span.h"
#include "net/connection_pool.h"
#include "net/data_pipe_thread_config.h"
#include "net/outgoing_connection_builder.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"

namespace zuza {
namespace Tracker {

namespace {

constexpr char kDefaultProtocols[] = "utp;tcp";
// Room left in front of an encoded message for the frame length.
constexpr uint64_t kFrontRoom = 16;

bool IsUnset(const SockAddr& address) {
  static const uint8_t kZero[16] = {};
  if (address.IsIPv4Form()) return address.GetIPv4() == 0;
  if (address.family == SockAddr::kFamilyIPv6) return memcmp(address.address, kZero, sizeof kZero) == 0;
  return true;
}

bool HasToken(std::string_view list, std::string_view token) {
  for (;;) {
    const size_t end = list.find(';');
    if (list.substr(0, end) == token) return true;
    if (end == std::string_view::npos) return false;
    list.remove_prefix(end + 1);
  }
}

}  // namespace

Server::Server(std::shared_ptr<TransferSettings> settings, SettingsView main_settings, IListener* listener,
               const SockAddr& ipv4, const SockAddr& ipv6)
    : ipv4_(ipv4), ipv6_(ipv6), settings_(std::move(settings)), main_settings_(main_settings), listener_(listener) {
  upgrade_task_ = std::make_unique<RepeatedTask>([this] { RetryBetterConnections(); }, kUpgradePeriodSeconds);
}

Server::~Server() {
  LogMasked(kLogNetwork, "TRACKER[%A, %A] releasing", &ipv4_, &ipv6_);
  upgrade_task_.reset();
  check_task_.reset();
  retry_timer_.reset();
  for (int slot = 0; slot < kSlotCount; ++slot) Retire(slot);
  settings_.reset();
}

TRANSPORT Server::SlotTransport(int slot) {
  return slot <= 1 ? TRANSPORT::uTP : TRANSPORT::TCP;
}

bool Server::SlotIsIPv4(int slot) {
  return slot == 0 || slot == 3;
}

const SockAddr& Server::SlotAddress(int slot) const {
  return SlotIsIPv4(slot) ? ipv4_ : ipv6_;
}

AddressPair Server::GetAddresses() const {
  AddressPair pair;
  pair.ipv4 = ipv4_;
  pair.ipv6 = ipv6_;
  return pair;
}

TRANSPORT Server::GetTransport() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state_ != State::kConnected || best_ == kNoSlot) return TRANSPORT::UNKNOWN;
  return SlotTransport(best_);
}

int Server::GetAddressFamily() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (best_ == kNoSlot) return 0;
  return SlotIsIPv4(best_) ? SockAddr::kFamilyIPv4 : SockAddr::kFamilyIPv6;
}

int Server::FindSlot(const VavoMessageSocket* socket) const {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (socket && connections_[slot].get() == socket) return slot;
  }
  return kNoSlot;
}

void Server::SetRecord(int slot, State state, int32_t error, std::string message) {
  ConnectionRecord& record = records_[slot];
  record.state = state;
  record.error = error;
  record.message = std::move(message);
  record.t = GetWallClockSeconds();
  record.request_time = 0;
}

void Server::Retire(int slot) {
  std::shared_ptr<VavoMessageSocket> socket = std::move(connections_[slot]);
  if (!socket) return;
  socket->Close();
  // The socket may be the one whose listener call is running: its last
  // reference goes on a later pass. A thread that no longer takes messages
  // drops the callback, and the reference with it, at once.
  PostCallbackToMessageThread([socket = std::move(socket)]() mutable { socket.reset(); });
}

bool Server::IsTransportAllowed(int slot) const {
  const bool ipv4 = SlotIsIPv4(slot);
  if (!ipv4 && main_settings_->net_disable_ipv6.load(std::memory_order_relaxed)) return false;
  if (ipv4 && main_settings_->net_disable_ipv4.load(std::memory_order_relaxed)) return false;
  const std::string protocols = settings_ ? settings_->Get<std::string>(kTrackerProtocols) : kDefaultProtocols;
  return HasToken(protocols, SlotTransport(slot) == TRANSPORT::TCP ? "tcp" : "utp");
}

std::shared_ptr<VavoMessageSocket> Server::OpenConnection(int slot) {
  if (connections_[slot]) return connections_[slot];
  const SockAddr& address = SlotAddress(slot);
  if (IsUnset(address) || !IsTransportAllowed(slot)) {
    SetRecord(slot, State::kFailed, 0, records_[slot].message);
    return nullptr;
  }
  const TRANSPORT transport = SlotTransport(slot);
  ConnectionPool& pool = ConnectionPool::Instance();
  std::shared_ptr<VavoMessageSocket> socket = pool.MakeConnection<VavoMessageSocket>(this, main_settings_);
  // A pool that takes no new connections (network restart, shutdown):
  // nothing is opened and the record stays as it is.
  if (!socket) return nullptr;

  OutgoingConnectionBuilder builder;
  builder.Init(nullptr, &DataPipeThreadConfig::GetDefaultConfig());
  builder.SetAddress(address, transport);
  builder.SetServerConnection(true);
  std::unique_ptr<DataPipe> stack = builder.Build();
  builder.Destroy();
  if (!stack) {
    // No stack for this transport here (or no network thread to connect
    // on): the slot cannot be used, as with a transport that is not allowed.
    socket->Close();
    SetRecord(slot, State::kFailed, 0, records_[slot].message);
    return nullptr;
  }
  DataPipe::Attach(*socket, std::move(stack));
  const int32_t timeout = settings_ ? settings_->Get<int32_t>(kNetDefaultTimeout) : kNetDefaultTimeoutSeconds;
  socket->SetTimerInterval(timeout > 0 ? static_cast<uint32_t>(timeout) : 0);

  LogMasked(kLogNetwork, "TRACKER[%A, %A] opening connection to %A/%s[%p]", &ipv4_, &ipv6_, &address,
            GetTransportName(transport), static_cast<const void*>(socket.get()));
  connections_[slot] = socket;
  // Error and message stay, so a retry after a failure still shows it.
  records_[slot].state = State::kConnecting;
  records_[slot].request_time = 0;
  return socket;
}

void Server::Connect() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (best_ != kNoSlot) return;
  const int preferred = listener_->GetPreferredConnection();
  if (preferred >= 0 && preferred < kSlotCount &&
      (records_[preferred].state == State::kIdle || records_[preferred].state == State::kFailed)) {
    // A preferred slot that cannot even be opened here (no address of its
    // family, a transport not allowed) would be tried alone every time:
    // then every slot is opened at once instead.
    if (OpenConnection(preferred)) {
      retry_timer_ = std::make_unique<TaskTimer>([this] { Connect(); }, kPreferredRetrySeconds);
      SetState(State::kConnecting);
      return;
    }
  }
  SetState(State::kConnecting);
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (records_[slot].state == State::kIdle || records_[slot].state == State::kFailed) OpenConnection(slot);
  }
}

void Server::OnConnected(VavoMessageSocket* socket) {
  ZUZA_DCHECK_CORE_LOCKED();
  // Listener calls may let go of this server.
  const std::shared_ptr<Server> self = shared_from_this();
  socket->SetTimerInterval(0);
  const int slot = FindSlot(socket);
  if (slot == kNoSlot) return;
  const SockAddr& address = SlotAddress(slot);
  LogMasked(kLogNetwork, "TRACKER[%A, %A] connected to %A/%s[%p]", &ipv4_, &ipv6_, &address,
            GetTransportName(SlotTransport(slot)), static_cast<const void*>(socket));
  if (records_[slot].state != State::kConnecting) return;
  records_[slot].state = State::kConnected;
  records_[slot].t = GetWallClockSeconds();
  retry_timer_.reset();
  if (best_ >= slot) {
    best_ = slot;
    if (!check_task_) check_task_ = std::make_unique<RepeatedTask>([this] { CheckConnection(); }, 1);
    SetState(State::kConnected);
  }
  ShutdownUnusedConnections();
}

void Server::ShutdownUnusedConnections() {
  const VavoMessageSocket* best = best_ == kNoSlot ? nullptr : connections_[best_].get();
  for (int slot = best_ + 1; slot < kSlotCount; ++slot) {
    if (!connections_[slot]) continue;
    const SockAddr& address = SlotAddress(slot);
    LogMasked(kLogNetwork,
              "TRACKER[%A, %A] shutting down unused connection to %A/%s[%p] - best connection: [%p]", &ipv4_,
              &ipv6_, &address, GetTransportName(SlotTransport(slot)),
              static_cast<const void*>(connections_[slot].get()), static_cast<const void*>(best));
    Retire(slot);
    SetRecord(slot, State::kIdle, 0, std::string());
  }
}

void Server::OnMessage(VavoMessageSocket* socket, ByteVector& body) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<Server> self = shared_from_this();
  const int slot = FindSlot(socket);
  const SockAddr* address = slot == kNoSlot ? &ipv4_ : &SlotAddress(slot);
  const char* transport = slot == kNoSlot ? "" : GetTransportName(SlotTransport(slot));
  BencEntity parsed;
  const bool whole = ParseBencodedWhole(body.data(), body.size(), &parsed);
  const BencodedDict* message = whole ? parsed.AsDict() : nullptr;
  if (!message) {
    LogMasked(kLogNetwork, "TRACKER[%A, %A] got corrupted packet from %A/%s[%p]: %O", &ipv4_, &ipv6_, address,
              transport, static_cast<const void*>(socket), static_cast<const StringSerializable*>(&body));
    return;
  }
  const DebugBencodedEmitter shown(message);
  LogMasked(kLogNetwork, "TRACKER[%A, %A] got message from %A/%s[%p]: %O", &ipv4_, &ipv6_, address, transport,
            static_cast<const void*>(socket), static_cast<const StringSerializable*>(&shown));
  if (message->Size() > 0 && slot != kNoSlot) {
    ConnectionRecord& record = records_[slot];
    record.request_time = 0;
    record.error = 0;
    record.message.clear();
    record.t = GetWallClockSeconds();
  }
  listener_->OnServerMessage(self, *message);
}

bool Server::Send(const BencodedDict& message) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state_ != State::kConnected || best_ == kNoSlot || !connections_[best_]) return false;
  std::string encoded;
  BencodeWrite(encoded, BencView(message));
  ArenaSpan span = ArenaSpan::NewHeap(kFrontRoom + encoded.size());
  span.Consume(kFrontRoom);
  if (!encoded.empty()) memcpy(span.data(), encoded.data(), encoded.size());
  const SockAddr& address = SlotAddress(best_);
  const DebugBencodedEmitter shown(&message);
  LogMasked(kLogNetwork, "TRACKER[%A, %A] sending to %A/%s[%p]: %O", &ipv4_, &ipv6_, &address,
            GetTransportName(SlotTransport(best_)), static_cast<const void*>(connections_[best_].get()),
            static_cast<const StringSerializable*>(&shown));
  connections_[best_]->Send(std::move(span));
  if (records_[best_].request_time == 0) records_[best_].request_time = GetMonotonicSeconds();
  return true;
}

void Server::CheckConnection() {
  if (state_ != State::kConnected || best_ == kNoSlot || !connections_[best_]) return;
  const std::shared_ptr<Server> self = shared_from_this();
  const int slot = best_;
  ConnectionRecord& record = records_[slot];
  if (record.request_time != 0 && GetMonotonicSeconds() - record.request_time > kResponseTimeoutSeconds) {
    const SockAddr& address = SlotAddress(slot);
    LogMasked(kLogNetwork,
              "TRACKER[%A, %A] tracker %A/%s didn't responded in %d seconds. shutdown connection", &ipv4_,
              &ipv6_, &address, slot <= 1 ? "uTP" : "TCP", static_cast<int>(kResponseTimeoutSeconds));
    Retire(slot);
    SetRecord(slot, State::kFailed, static_cast<int32_t>(VAVO_ERROR::SE_TRACKER_NOT_RESPONDING),
              "Tracker not responding");
    best_ = kNoSlot;
    SetState(State::kFailed);
    return;
  }
  VavoMessageSocket& socket = *connections_[slot];
  if (CachedNowSeconds.load() - socket.last_write_time() > kKeepAliveSeconds) socket.Send(ArenaSpan());
}

void Server::OnClosed(VavoMessageSocket* socket, const DataPipeError& error) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<Server> self = shared_from_this();
  const int slot = FindSlot(socket);
  if (slot == kNoSlot) return;
  if (slot == best_) best_ = kNoSlot;
  const SockAddr& address = SlotAddress(slot);
  LogMasked(kLogNetwork, "TRACKER[%A, %A] closing connection to %A/%s[%p] - reason: EOF, error: %d (%s)",
            &ipv4_, &ipv6_, &address, GetTransportName(SlotTransport(slot)), static_cast<const void*>(socket),
            static_cast<int>(error.code), error.message.c_str());
  if (error.code != VAVO_ERROR::SE_NO_ERROR) {
    SetRecord(slot, State::kFailed, static_cast<int32_t>(error.code), error.message);
  } else {
    SetRecord(slot, State::kFailed, static_cast<int32_t>(VAVO_ERROR::SE_TRACKER_CONNECTION_CLOSED),
              "Tracker connection is closed by server");
  }
  Retire(slot);
  if (best_ == kNoSlot) SetState(AllRecordsFailed() ? State::kFailed : State::kConnecting);
}

bool Server::AllRecordsFailed() const {
  for (const ConnectionRecord& record : records_) {
    const bool failed = record.state == State::kFailed || (record.state == State::kConnecting && record.error != 0);
    if (!failed) return false;
  }
  return true;
}

void Server::RetryBetterConnections() {
  for (int slot = 0; slot < kSlotCount && (slot == 0 || slot <= best_); ++slot) OpenConnection(slot);
}

void Server::SetState(State state) {
  if (state == state_) {
    if (state == State::kConnected) listener_->OnServerState(shared_from_this(), state);
    return;
  }
  LogMasked(kLogNetwork, "TRACKER[%A, %A] switching state from %d to %d", &ipv4_, &ipv6_,
            static_cast<int>(state_), static_cast<int>(state));
  state_ = state;
  listener_->OnServerState(shared_from_this(), state);
}

void Server::GetStatus(BencodedDict& out) const {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::string kNames[2] = {"TCP", "uTP"};
  const struct {
    const SockAddr* address;
    int tcp_slot;
    int utp_slot;
  } halves[2] = {{&ipv4_, 3, 0}, {&ipv6_, 2, 1}};
  for (const auto& half : halves) {
    if (IsUnset(*half.address)) continue;
    BencodedDict* entry = out.AddDict(FormatString("%A", half.address).c_str());
    if (!entry) continue;
    const int slots[2] = {half.tcp_slot, half.utp_slot};
    for (int i = 0; i < 2; ++i) {
      const ConnectionRecord& record = records_[slots[i]];
      BencodedDict* status = entry->AddDict(kNames[i].c_str());
      if (!status) continue;
      status->SetInt("t", static_cast<int32_t>(record.t));
      status->SetText("error", GetVavoErrorName(static_cast<VAVO_ERROR>(record.error)));
      if (!record.message.empty()) status->SetText("msg", "error: " + record.message);
    }
  }
}

}  // namespace Tracker
}  // namespace zuza
