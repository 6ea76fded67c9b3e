#pragma once
// DnsRequest: one name resolution, (host text, port) -> an error code (0 on
// success) and the ordered set of addresses found, each with the port. A
// DnsResolver resolves it on its own thread and then runs its completion on
// that thread. Cancelling is final: a cancelled request is neither resolved
// nor completed, and the completion must check IsCancelled again, under
// whatever lock guards the object it writes, before touching that object.
//
// Threads: the requester creates and cancels it; the resolver's thread
// writes the result and runs the completion. Shared by both.

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "base/sockaddr.h"

namespace zuza {

class DnsRequest {
 public:
  using AddressSet = std::set<SockAddr, SockAddrLess>;
  using Completion = std::function<void(DnsRequest& request)>;

  DnsRequest(std::string host, uint16_t port, Completion completion);
  DnsRequest(const DnsRequest&) = delete;
  DnsRequest& operator=(const DnsRequest&) = delete;

  // The store is followed by a full barrier, so a resolver thread that reads
  // the flag afterwards sees it.
  void Cancel();
  bool IsCancelled() const { return cancelled_.load(); }

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  // Valid once the completion runs.
  int error() const { return error_; }
  const AddressSet& results() const { return results_; }

  // The resolver's side: the result, then the completion unless cancelled.
  void SetResult(int error, AddressSet results);
  void Complete();

 private:
  const std::string host_;
  const uint16_t port_;
  Completion completion_;
  std::atomic<bool> cancelled_{false};
  int error_ = 0;
  AddressSet results_;
};

}  // namespace zuza
