#pragma once
// DnsResolver: resolves DnsRequests one after another on a thread of its own
// and runs each completion there. The lookup is a seam: by default the
// system resolver (getaddrinfo with the port as service text and
// address-configuration filtering); tests give one that answers from a
// table, so no query leaves the machine.
//
// Threads: AddRequest from any thread. The destructor stops the thread after
// the request it is resolving, if any; requests still queued are dropped
// without completion.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "discovery/dns_request.h"

namespace zuza {

class DnsResolver {
 public:
  // Fills the addresses (each with the port) and returns 0, or returns a
  // non-zero error.
  using Lookup = std::function<int(const std::string& host, uint16_t port, DnsRequest::AddressSet* out)>;

  // An empty lookup means SystemLookup.
  explicit DnsResolver(Lookup lookup = {});
  ~DnsResolver();
  DnsResolver(const DnsResolver&) = delete;
  DnsResolver& operator=(const DnsResolver&) = delete;

  // Requests are resolved in the order they were added.
  void AddRequest(std::shared_ptr<DnsRequest> request);

  static int SystemLookup(const std::string& host, uint16_t port, DnsRequest::AddressSet* out);

 private:
  void Run();

  const Lookup lookup_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<DnsRequest>> queue_;  // under mutex_
  bool stopping_ = false;                          // under mutex_
  std::thread thread_;                             // last: starts once the rest exists
};

}  // namespace zuza
