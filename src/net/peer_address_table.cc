#include "net/peer_address_table.h"

#include <cstring>

#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "net/data_pipe.h"
#include "platform/clock_cache.h"

namespace zuza {

const char* PeerAddressTable::SourceName(uint32_t source) {
  switch (source) {
    case kIncoming:
      return "incoming";
    case kLan:
      return "lan";
    case kTracker:
      return "tracker";
    case kKnownHost:
      return "known_host";
    default:
      return "unknown";
  }
}

void PeerAddressTable::Stamp(Attempt& attempt, VAVO_ERROR code, std::string_view message) {
  attempt.time = CachedWallClockSeconds.load(std::memory_order_relaxed);
  attempt.code = code;
  attempt.message.assign(message);
}

void PeerAddressTable::AddSource(const SockAddr& address, uint32_t sources) {
  entries_[address].sources |= sources;
}

void PeerAddressTable::SetAttemptResult(const SockAddr& address, TRANSPORT transport, VAVO_ERROR code,
                                        std::string_view message) {
  Stamp(entries_[address].attempts[{transport, kOut}], code, message);
}

void PeerAddressTable::ClearAttempt(const SockAddr& address, TRANSPORT transport) {
  SetAttemptResult(address, transport, VAVO_ERROR::SE_NO_ERROR, {});
}

void PeerAddressTable::EraseFailedAttempt(const SockAddr& address, TRANSPORT transport) {
  auto entry = entries_.find(address);
  if (entry == entries_.end()) return;
  auto attempt = entry->second.attempts.find({transport, kOut});
  if (attempt != entry->second.attempts.end() && attempt->second.code != VAVO_ERROR::SE_NO_ERROR)
    entry->second.attempts.erase(attempt);
}

void PeerAddressTable::OnIncomingConnection(const DataPipe& pipe) {
  const SockAddr address = pipe.GetDstAddr();
  const TRANSPORT transport = pipe.GetTransport();
  Entry& entry = entries_[address];
  Stamp(entry.attempts[{transport, kIn}], VAVO_ERROR::SE_NO_ERROR, {});
  entry.sources |= kIncoming;
  if (transport != TRANSPORT::TCP) return;
  for (auto other = entries_.begin(); other != entries_.end();) {
    const bool same_host = std::memcmp(other->first.address, address.address, sizeof address.address) == 0;
    if (!same_host || other->first.Equals(address) || !(other->second.sources & kIncoming)) {
      ++other;
      continue;
    }
    other->second.attempts.erase({TRANSPORT::TCP, kIn});
    other = other->second.attempts.empty() ? entries_.erase(other) : std::next(other);
  }
}

void PeerAddressTable::Dump(BencodedDict& dict, const DataPipe* pipe, bool uploading,
                            bool downloading) const {
  SockAddr pipe_address;
  TRANSPORT pipe_transport = TRANSPORT::UNKNOWN;
  Direction pipe_direction = kIn;
  if (pipe) {
    pipe_address = pipe->GetDstAddr();
    pipe_transport = pipe->GetTransport();
    pipe_direction = pipe->IsOutgoing() ? kOut : kIn;
  }
  for (const auto& [address, entry] : entries_) {
    BencodedDict* d = dict.AddDict(FormatString("%A", &address).c_str());
    if (!d) continue;
    BencodedList discovery;
    for (uint32_t source : {kIncoming, kLan, kTracker, kKnownHost}) {
      if (entry.sources & source) discovery.AppendString(SourceName(source));
    }
    d->Insert("discovery", BencEntity(std::move(discovery)));
    for (const auto& [key, attempt] : entry.attempts) {
      const auto [transport, direction] = key;
      BencodedDict* by_transport = d->AddDict(GetTransportName(transport));
      BencodedDict* r = by_transport ? by_transport->AddDict(direction == kOut ? "out" : "in") : nullptr;
      if (!r) continue;
      r->SetInt("t", static_cast<int32_t>(attempt.time));
      r->SetStringObj("error", GetVavoErrorName(attempt.code));
      if (!attempt.message.empty()) r->SetStringObj("msg", attempt.message);
      if (pipe && pipe_address.Equals(address) && pipe_transport == transport &&
          pipe_direction == direction) {
        r->SetBool("active", true);
        if (uploading) r->SetInt("up_speed", pipe->GetUpSpeed());
        if (downloading) r->SetInt("down_speed", pipe->GetDownSpeed());
      }
    }
  }
}

}  // namespace zuza
