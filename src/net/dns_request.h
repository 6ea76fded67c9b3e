#pragma once
// Host-name lookups as shared request objects: the owner creates a request
// with its input and callback, hands it to DnsResolver, and reads the result
// set, the elapsed time and the error only from the callback. Resolve runs on
// the resolver's worker thread, Complete afterwards on the thread that drains
// the request's completion queue; the worker no longer touches the request
// once the callback runs. Cancel is the one call the owner may make while
// the worker may be running, from any thread: before the lookup it
// suppresses it (and a DnsRequest's callback), during a batch it stops before
// the next host, after the lookup it suppresses a DnsRequest's callback.

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/sockaddr.h"

namespace zuza {

using SockAddrSet = std::set<SockAddr, SockAddrLess>;

class BaseDnsRequest {
 public:
  BaseDnsRequest() = default;
  virtual ~BaseDnsRequest() = default;
  BaseDnsRequest(const BaseDnsRequest&) = delete;
  BaseDnsRequest& operator=(const BaseDnsRequest&) = delete;

  // On the completing thread.
  virtual void Complete() = 0;
  // On the resolver's worker thread.
  virtual void Resolve() = 0;

  void Cancel() { cancelled_.store(true, std::memory_order_seq_cst); }
  bool IsCancelled() const { return cancelled_.load(std::memory_order_seq_cst); }

  // In SockAddr order: IPv4 before IPv6, then by address bytes and port.
  const SockAddrSet& results() const { return results_; }
  uint64_t elapsed_ms() const { return elapsed_ms_; }
  // 0, or the error of the first failed lookup.
  int32_t error() const { return error_; }

 protected:
  std::atomic<bool> cancelled_{false};
  SockAddrSet results_;
  uint64_t elapsed_ms_ = 0;
  int32_t error_ = 0;
};

// getaddrinfo of host and the decimal port (AI_ADDRCONFIG only), every answer
// inserted into the set with that port; duplicates collapse. 0 on success,
// else the errno of the moment, or 1 when that is 0.
int32_t ResolveHost(const std::string& host, uint16_t port, SockAddrSet* results);

// One host name (or numeric address); every result carries the port.
class DnsRequest : public BaseDnsRequest {
 public:
  using Callback = std::function<void(DnsRequest&)>;
  DnsRequest(std::string host, uint16_t port, Callback callback);

  void Complete() override;
  void Resolve() override;

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }

 private:
  std::string host_;
  uint16_t port_;
  Callback callback_;
};

// Several "host[:port]" texts (IPv6 literals bracketed) resolved into one
// result set; the first failure's error is kept and later hosts are still
// resolved. The callback runs even when the batch was cancelled.
class BatchDnsRequest : public BaseDnsRequest {
 public:
  using Callback = std::function<void(BatchDnsRequest&)>;
  BatchDnsRequest(std::vector<std::string> hosts, Callback callback);

  void Complete() override;
  void Resolve() override;

  const std::vector<std::string>& hosts() const { return hosts_; }

 private:
  std::vector<std::string> hosts_;
  Callback callback_;
};

}  // namespace zuza
