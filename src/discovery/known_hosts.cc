#include "discovery/known_hosts.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>

#include "base/log.h"
#include "base/string.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "core/core_sequence.h"
#include "discovery/vavo_discovery.h"
#include "net/dns_resolver.h"
#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

constexpr uint32_t kKnownHostsLog = 0x1;
constexpr int64_t kResolveIntervalSeconds = 60;
constexpr size_t kMaxPortDigits = 5;

// The characters that end a host; the pattern's \s is the C locale's
// white space.
bool IsSeparator(char c) {
  switch (c) {
    case ',':
    case ';':
    case '/':
    case '|':
    case '!':
    case '%':
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return true;
    default:
      return false;
  }
}

struct HostPort {
  std::string host;
  int32_t port;
};

// Finds the pairs that the search for ([^,;/\|!%\s]+):(\d{1,5})(?:[,;/\|!%\s])?
// finds, in text order, in linear time: a host is a run of non-separator
// characters, cut at its last ":" that a digit follows (the greedy run
// backs off to it); the port is up to five digits after it and one
// separator after the port belongs to the match. A run with no such ":" from
// the search position on holds no match. A backtracking regex engine would
// recurse once per character of a long run and overflow the stack on a long
// setting text.
std::vector<HostPort> FindHostPorts(std::string_view text) {
  std::vector<HostPort> found;
  size_t pos = 0;
  while (pos < text.size()) {
    if (IsSeparator(text[pos])) {
      ++pos;
      continue;
    }
    size_t run_end = pos;
    while (run_end < text.size() && !IsSeparator(text[run_end])) ++run_end;
    size_t colon = std::string_view::npos;
    for (size_t i = run_end - 1; i > pos; --i) {
      if (text[i] == ':' && i + 1 < run_end && IsAsciiDigit(text[i + 1])) {
        colon = i;
        break;
      }
    }
    if (colon == std::string_view::npos) {
      pos = run_end;
      continue;
    }
    size_t end = colon + 1;
    while (end < run_end && end - colon - 1 < kMaxPortDigits && IsAsciiDigit(text[end])) ++end;
    std::string digits(text.substr(colon + 1, end - colon - 1));
    found.push_back(HostPort{std::string(text.substr(pos, colon - pos)),
                             static_cast<int32_t>(strtol(digits.c_str(), nullptr, 10))});
    if (end < text.size() && IsSeparator(text[end])) ++end;
    pos = end;
  }
  return found;
}

}  // namespace

KnownHostEntry::~KnownHostEntry() {
  if (request) request->Cancel();
}

KnownHosts::KnownHosts(std::shared_ptr<DnsResolver> resolver) : resolver_(std::move(resolver)) {}

KnownHosts::~KnownHosts() { EraseFrom(0); }

void KnownHosts::Add(std::string host, int32_t port) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kKnownHostsLog, "Added known host: %s:%d", host.c_str(), port);
  auto entry = std::make_unique<KnownHostEntry>(std::move(host), port);
  std::lock_guard<std::mutex> lock(guard_->mutex);
  entries_.push_back(std::move(entry));
}

void KnownHosts::SetFromText(std::string_view text) {
  ZUZA_DCHECK_CORE_LOCKED();
  Clear();
  // A set, not Contains: a long text must not cost the square of its pairs.
  std::set<std::pair<std::string, int32_t>> added;
  for (HostPort& pair : FindHostPorts(text)) {
    if (added.emplace(pair.host, pair.port).second) Add(std::move(pair.host), pair.port);
  }
}

void KnownHosts::OnSettingTextChanged(std::string_view text, std::string_view previous) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (text == previous) return;
  SetFromText(text);
  if (!text.empty()) use_known_hosts_ = true;
}

void KnownHosts::SetFromConfigList(const std::vector<std::string>& list) {
  ZUZA_DCHECK_CORE_LOCKED();
  use_known_hosts_ = !list.empty();
  Clear();
  for (const std::string& item : list) {
    // "[address]:port" keeps the colons of an IPv6 address in the host.
    size_t host_begin = 0;
    size_t host_end = 0;
    size_t port_begin = 0;
    if (!item.empty() && item.front() == '[') {
      host_end = item.find("]:");
      if (host_end == std::string::npos) continue;
      host_begin = 1;
      port_begin = host_end + 2;
    } else {
      host_end = item.find(':');
      if (host_end == std::string::npos) continue;
      port_begin = host_end + 1;
    }
    const long port = strtol(item.c_str() + port_begin, nullptr, 10);
    // strtol's range is wider than the port's; anything outside int32 is no
    // port at all and stays unresolvable below.
    Add(item.substr(host_begin, host_end - host_begin),
        port < INT32_MIN || port > INT32_MAX ? -1 : static_cast<int32_t>(port));
  }
}

void KnownHosts::Clear() {
  ZUZA_DCHECK_CORE_LOCKED();
  EraseFrom(0);
}

bool KnownHosts::RemoveAt(int index) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return false;
  std::lock_guard<std::mutex> lock(guard_->mutex);
  entries_.erase(entries_.begin() + index);
  return true;
}

void KnownHosts::EraseFrom(size_t index) {
  std::lock_guard<std::mutex> lock(guard_->mutex);
  entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(index), entries_.end());
}

int KnownHosts::IndexOf(std::string_view host, int32_t port) const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i]->port == port && entries_[i]->host == host) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> KnownHosts::GetList() const {
  ZUZA_DCHECK_CORE_LOCKED();
  std::vector<std::string> list;
  list.reserve(entries_.size());
  for (const auto& entry : entries_) list.push_back(entry->host + ":" + std::to_string(entry->port));
  return list;
}

const KnownHostEntry* KnownHosts::EntryAt(size_t index) const {
  ZUZA_DCHECK_CORE_LOCKED();
  return index < entries_.size() ? entries_[index].get() : nullptr;
}

void KnownHosts::ApplyTo(const AddressSink& sink) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!use_known_hosts_) return;
  std::vector<SockAddr> addresses;
  for (const auto& entry : entries_) {
    ResolveEntry(entry.get());
    std::lock_guard<std::mutex> lock(guard_->mutex);
    if (entry->resolved) addresses.insert(addresses.end(), entry->addresses.begin(), entry->addresses.end());
  }
  // Outside the lock: the discovery may do anything with them.
  if (sink) {
    for (const SockAddr& address : addresses) sink(address);
  }
}

void KnownHosts::ApplyTo(VavoDiscovery& discovery) {
  ZUZA_DCHECK_CORE_LOCKED();
  ApplyTo([&discovery](const SockAddr& address) { discovery.AddKnownHost(address); });
}

void KnownHosts::ResolveEntry(KnownHostEntry* entry) {
  const int64_t now = GetMonotonicSeconds();
  if (now - entry->last_request <= kResolveIntervalSeconds) return;
  entry->last_request = now;
  // Cut to 16 bits the port would name another one: such an entry stays
  // unresolved.
  if (entry->port < 0 || entry->port > 65535 || !resolver_) return;
  auto request = std::make_shared<DnsRequest>(
      entry->host, static_cast<uint16_t>(entry->port), [guard = guard_, entry](DnsRequest& done) {
        std::lock_guard<std::mutex> lock(guard->mutex);
        if (done.IsCancelled()) return;
        if (done.error() != 0) {
          entry->resolved = false;
          return;
        }
        entry->resolved = true;
        entry->addresses = done.results();
      });
  {
    // A previous request is released, not cancelled: its completion still
    // belongs to this entry. Requests complete on the resolver's default
    // queue.
    std::lock_guard<std::mutex> lock(guard_->mutex);
    entry->request = request;
  }
  resolver_->AddRequest(std::move(request));
}

void KnownHosts::LoadState(const BencodedDict& state) {
  ZUZA_DCHECK_CORE_LOCKED();
  use_known_hosts_ = state.GetIntFlag("use_known_hosts", false);
}

void KnownHosts::SaveState(VavoSerializer* out) const {
  ZUZA_DCHECK_CORE_LOCKED();
  out->AppendString("use_known_hosts").AppendInt(use_known_hosts_ ? 1 : 0);
}

}  // namespace zuza
