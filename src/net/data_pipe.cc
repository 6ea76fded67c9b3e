#include "net/data_pipe.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "base/log.h"
#include "net/data_pipe_timer.h"

namespace zuza {

namespace {

// The class name as its length-prefixed form ("14ConnectionPool"), without
// the program's namespace and the anonymous namespace, which the compiler's
// type information adds as further components. A name of another shape
// (templates) is given as the compiler writes it.
std::string LengthPrefixedClassName(const std::type_info& type) {
  const std::string_view raw = type.name();
  if (raw.size() < 2 || raw.front() != 'N' || raw.back() != 'E') return std::string(raw);
  std::string_view rest = raw.substr(1, raw.size() - 2);
  std::string result;
  while (!rest.empty()) {
    size_t digits = 0;
    size_t length = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) {
      length = length * 10 + static_cast<size_t>(rest[digits] - '0');
      ++digits;
    }
    if (digits == 0 || length == 0 || length > rest.size() - digits) return std::string(raw);
    const std::string_view component = rest.substr(digits, length);
    if (component != "zuza" && component != "_GLOBAL__N_1") result.append(rest.substr(0, digits + length));
    rest.remove_prefix(digits + length);
  }
  return result;
}

bool IsFailedOrClosed(DataPipe::State state) { return state >= DataPipe::State::kFailed; }

}  // namespace

// ---- Stack ----

void DataPipe::Stack::Append(std::function<void()> step) {
  steps.push_back(std::move(step));
  progress = true;
}

void DataPipe::Stack::RemoveTop() {
  if (!LOG_ASSERT(!steps.empty())) return;
  steps.pop_back();
  progress = true;
}

void DataPipe::Stack::Await() {
  if (!LOG_ASSERT(!steps.empty())) return;
  // The finisher is the last element again only once every step appended
  // above it has removed itself.
  steps.back() = [this] { RemoveTop(); };
  progress = true;
}

// ---- Construction ----

DataPipe::DataPipe() { unspecified_.InitAny(kPreferIPv6); }

DataPipe::DataPipe(const SockAddr& remote, TRANSPORT transport, bool incoming) : transport_(transport) {
  unspecified_.InitAny(kPreferIPv6);
  SetAddresses(unspecified_, remote);
  direction_.store(incoming ? Direction::kIncoming : Direction::kOutgoing, std::memory_order_relaxed);
}

DataPipe::DataPipe(DataPipe& prototype, const SockAddr& remote, TRANSPORT transport, bool incoming)
    : DataPipe(remote, transport, incoming) {
  prototype.MoveStateDown(State::kClosed, DataPipeError());
}

DataPipe::DataPipe(DataPipe& prototype) : error_(prototype.error_), transport_(prototype.transport_) {
  unspecified_.InitAny(kPreferIPv6);
  // The timer must call this pipe from now on: the prototype stays closed
  // and may be gone by the time the timer fires.
  SetTimer(prototype.timer_);
  prototype.MoveStateDown(State::kClosed, DataPipeError());
}

DataPipe::~DataPipe() {
  if (timer_ && timer_->owner_ == this) timer_->owner_ = nullptr;
}

// ---- Virtual operations ----

void DataPipe::StopStackWorkers(StopList& stop_list, Stack& stack) {
  // Owners close or fail their stack before they let go of it.
  if (!upper_) FATAL_ASSERT(IsFailedOrClosed(state()));
  if (DataPipe* below = lower()) below->StopStackWorkers(stop_list, stack);
}

void DataPipe::DeleteLower() {
  if (DataPipe* below = lower_.exchange(nullptr, std::memory_order_acq_rel)) {
    below->DeleteLower();
    delete below;
  }
  MoveStateDown(State::kClosed, DataPipeError());
  upper_ = nullptr;
}

void DataPipe::Abort() {}

void DataPipe::SetState(DataPipe*, State state, const DataPipeError& error) { MoveStateDown(state, error); }

void DataPipe::DataPipeOnData(DataPipe*, ArenaSpan&&) {}

void DataPipe::DataPipeOnState(DataPipe*, State state, const DataPipeError& error) { MoveStateUp(state, error); }

void DataPipe::RaiseError(const DataPipeError& error) {
  const std::string name = LengthPrefixedClassName(typeid(*this));
  LogMaskedStrict(kLogNetwork | kLogVerbose, "%S[%p]: raised error %s", name.c_str(),
                  static_cast<const void*>(this), error.ToString().c_str());
  MoveStateUp(State::kFailed, error);
  if (DataPipe* below = lower()) below->SetState(this, State::kFailed, error);
}

void DataPipe::OnTimer() {
  // A pipe that arms a timer overrides this.
  FatalAssert(__FILE__, __LINE__);
}

void DataPipe::PumpWrites() {}

void DataPipe::ConnectionIdle() {
  if (DataPipe* below = lower()) below->ConnectionIdle();
}

void DataPipe::SetOpt(int32_t option, int64_t value) {
  if (DataPipe* below = lower()) below->SetOpt(option, value);
}

bool DataPipe::Write(DataPipe*, ArenaSpan&&) { return false; }

void DataPipe::OnWritable() {}

void DataPipe::OnUpperAttached() {}

std::string DataPipe::LengthPrefixedName() const { return LengthPrefixedClassName(typeid(*this)); }

// ---- State ----

void DataPipe::StoreState(State state, const DataPipeError& error) {
  state_.store(state);
  error_.Assign(error);
}

void DataPipe::DropTimerWhenDone() {
  // The last reference cancels the timer.
  if (IsFailedOrClosed(state())) timer_.reset();
}

void DataPipe::MoveStateDown(State state, const DataPipeError& error) {
  if (state <= this->state()) return;
  if (DataPipe* below = lower()) below->SetState(this, state, error);
  StoreState(state, error);
  DropTimerWhenDone();
}

void DataPipe::MoveStateUp(State state, const DataPipeError& error) {
  if (state <= this->state()) return;
  StoreState(state, error);
  if (upper_) upper_->DataPipeOnState(this, state, error_);
  DropTimerWhenDone();
}

// ---- Links ----

void DataPipe::Attach(DataPipe& upper, std::unique_ptr<DataPipe> lower) {
  DataPipe* const below = lower.release();
  LOG_ASSERT(upper.lower() == nullptr);
  upper.lower_.store(below, std::memory_order_release);
  if (!below) return;
  below->upper_ = &upper;
  if (below->state() > upper.state()) upper.MoveStateUp(below->state(), below->error_);
  if (upper.state() > below->state()) below->SetState(&upper, upper.state(), upper.error_);
  below->OnUpperAttached();
}

std::unique_ptr<DataPipe> DataPipe::DetachLower() {
  std::unique_ptr<DataPipe> below(lower_.exchange(nullptr, std::memory_order_acq_rel));
  if (below) {
    below->upper_ = nullptr;
    InvalidateCaches();
  }
  return below;
}

void DataPipe::SetLower(std::unique_ptr<DataPipe> lower) { lower_.store(lower.release(), std::memory_order_release); }

void DataPipe::InvalidateCaches() {
  for (DataPipe* pipe = this; pipe; pipe = pipe->upper_) {
    for (auto& cache : pipe->caches_) cache.store(nullptr, std::memory_order_relaxed);
  }
}

// ---- Fields ----

void DataPipe::SetAddresses(const SockAddr& local, const SockAddr& remote) {
  if (!local.Equals(unspecified_) && !local_set_.load(std::memory_order_relaxed)) {
    local_address_ = local;
    local_set_.store(true, std::memory_order_release);
  }
  if (!remote.Equals(unspecified_) && !remote_set_.load(std::memory_order_relaxed)) {
    remote_address_ = remote;
    remote_set_.store(true, std::memory_order_release);
  }
}

void DataPipe::SetOutgoing(bool outgoing) {
  direction_.store(outgoing ? Direction::kOutgoing : Direction::kIncoming, std::memory_order_relaxed);
}

void DataPipe::SetEncryptionProtocol(const char* name) {
  encryption_protocol_.store(name, std::memory_order_relaxed);
}

void DataPipe::SetSpeeds(int32_t upload, int32_t download, int64_t send_buffer_size) {
  up_speed_.store(upload, std::memory_order_relaxed);
  down_speed_.store(download, std::memory_order_relaxed);
  send_buffer_size_.store(send_buffer_size, std::memory_order_relaxed);
}

void DataPipe::SetRoundTripTime(uint64_t microseconds) {
  round_trip_us_.store(static_cast<int64_t>(std::min<uint64_t>(microseconds, INT64_MAX)), std::memory_order_relaxed);
}

void DataPipe::SetTimer(std::shared_ptr<DataPipeTimer> timer) {
  timer_ = std::move(timer);
  if (timer_) timer_->owner_ = this;
}

void DataPipe::SetTimerInterval(uint32_t seconds) {
  if (timer_) timer_->SetInterval(uint64_t{seconds} * 1000000);
}

void DataPipe::SetTimerIntervalMicros(uint64_t microseconds) {
  if (timer_) timer_->SetInterval(microseconds);
}

// ---- Stack questions ----

template <typename Knows>
const DataPipe* DataPipe::Answerer(Question question, Knows knows) const {
  std::atomic<const DataPipe*>& cache = caches_[question];
  if (const DataPipe* cached = cache.load(std::memory_order_relaxed)) return cached;
  for (const DataPipe* pipe = this; pipe; pipe = pipe->lower()) {
    if (knows(*pipe)) {
      cache.store(pipe, std::memory_order_relaxed);
      return pipe;
    }
  }
  return nullptr;
}

SockAddr DataPipe::ReadAddress(const std::atomic<bool>& set, const SockAddr& address) const {
  return set.load(std::memory_order_acquire) ? address : unspecified_;
}

SockAddr DataPipe::GetDstAddr() const {
  const DataPipe* pipe = Answerer(kRemoteAddr, [](const DataPipe& p) {
    return !p.ReadAddress(p.remote_set_, p.remote_address_).Equals(p.unspecified_);
  });
  return pipe ? pipe->ReadAddress(pipe->remote_set_, pipe->remote_address_) : unspecified_;
}

SockAddr DataPipe::GetLocalAddr() const {
  const DataPipe* pipe = Answerer(kLocalAddr, [](const DataPipe& p) {
    return !p.ReadAddress(p.local_set_, p.local_address_).Equals(p.unspecified_);
  });
  return pipe ? pipe->ReadAddress(pipe->local_set_, pipe->local_address_) : unspecified_;
}

bool DataPipe::IsOutgoing() const {
  const DataPipe* pipe = Answerer(kDirection, [](const DataPipe& p) {
    return p.direction_.load(std::memory_order_relaxed) != Direction::kNone;
  });
  return !pipe || pipe->direction_.load(std::memory_order_relaxed) != Direction::kIncoming;
}

int64_t DataPipe::GetSendBufSize() const {
  const DataPipe* pipe = Answerer(kSendBuf, [](const DataPipe& p) {
    return p.send_buffer_size_.load(std::memory_order_relaxed) != -1;
  });
  return pipe ? pipe->send_buffer_size_.load(std::memory_order_relaxed) : -1;
}

std::optional<uint64_t> DataPipe::GetRoundTripTime() const {
  const DataPipe* pipe = Answerer(kRoundTrip, [](const DataPipe& p) {
    return p.round_trip_us_.load(std::memory_order_relaxed) != -1;
  });
  if (!pipe) return std::nullopt;
  return static_cast<uint64_t>(pipe->round_trip_us_.load(std::memory_order_relaxed));
}

int32_t DataPipe::GetUpSpeed() const {
  const DataPipe* pipe =
      Answerer(kSpeeds, [](const DataPipe& p) { return p.up_speed_.load(std::memory_order_relaxed) != -1; });
  return pipe ? pipe->up_speed_.load(std::memory_order_relaxed) : -1;
}

int32_t DataPipe::GetDownSpeed() const {
  const DataPipe* pipe =
      Answerer(kSpeeds, [](const DataPipe& p) { return p.down_speed_.load(std::memory_order_relaxed) != -1; });
  return pipe ? pipe->down_speed_.load(std::memory_order_relaxed) : -1;
}

const char* DataPipe::GetEncryptionProtocolStr() const {
  const DataPipe* pipe = Answerer(kProtocol, [](const DataPipe& p) {
    return p.encryption_protocol_.load(std::memory_order_relaxed) != nullptr;
  });
  return pipe ? pipe->encryption_protocol_.load(std::memory_order_relaxed) : nullptr;
}

TRANSPORT DataPipe::GetTransport() const {
  const DataPipe* pipe = Answerer(kTransport, [](const DataPipe& p) { return p.transport_ != TRANSPORT::UNKNOWN; });
  return pipe ? pipe->transport_ : TRANSPORT::UNKNOWN;
}

const char* DataPipe::GetTransportStr() const { return GetTransportName(GetTransport()); }

}  // namespace zuza
