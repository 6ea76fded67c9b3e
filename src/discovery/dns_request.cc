#include "discovery/dns_request.h"

#include <utility>

namespace zuza {

DnsRequest::DnsRequest(std::string host, uint16_t port, Completion completion)
    : host_(std::move(host)), port_(port), completion_(std::move(completion)) {}

void DnsRequest::Cancel() {
  // A sequentially consistent read-modify-write: a full barrier after the
  // store, which the thread sanitizer understands (unlike a bare fence).
  cancelled_.exchange(true);
}

void DnsRequest::SetResult(int error, AddressSet results) {
  error_ = error;
  results_ = std::move(results);
}

void DnsRequest::Complete() {
  if (IsCancelled() || !completion_) return;
  completion_(*this);
}

}  // namespace zuza
