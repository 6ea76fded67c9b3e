#include "net/dns_request.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "base/address_match.h"
#include "platform/monotonic_clock.h"

namespace zuza {

int32_t ResolveHost(const std::string& host, uint16_t port, SockAddrSet* results) {
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) {
    const int error = errno;
    return error != 0 ? error : 1;
  }
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (!entry->ai_addr) continue;
    results->insert(SockAddr::FromSockaddr(entry->ai_addr));
  }
  freeaddrinfo(list);
  return 0;
}

DnsRequest::DnsRequest(std::string host, uint16_t port, Callback callback)
    : host_(std::move(host)), port_(port), callback_(std::move(callback)) {}

void DnsRequest::Resolve() {
  if (IsCancelled()) return;
  const uint64_t start = GetMonotonicMs();
  error_ = ResolveHost(host_, port_, &results_);
  elapsed_ms_ = GetMonotonicMs() - start;
}

void DnsRequest::Complete() {
  if (IsCancelled()) return;
  callback_(*this);
}

BatchDnsRequest::BatchDnsRequest(std::vector<std::string> hosts, Callback callback)
    : hosts_(std::move(hosts)), callback_(std::move(callback)) {}

void BatchDnsRequest::Resolve() {
  const uint64_t start = GetMonotonicMs();
  for (const std::string& text : hosts_) {
    if (IsCancelled()) return;
    HostPort endpoint = ParseHostPort(text);
    const int32_t error = ResolveHost(endpoint.host, endpoint.port, &results_);
    if (error != 0 && error_ == 0) error_ = error;
  }
  elapsed_ms_ = GetMonotonicMs() - start;
}

void BatchDnsRequest::Complete() {
  callback_(*this);
}

}  // namespace zuza
