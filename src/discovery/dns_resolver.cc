#include "discovery/dns_resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <utility>

namespace zuza {

DnsResolver::DnsResolver(Lookup lookup)
    : lookup_(lookup ? std::move(lookup) : Lookup(&DnsResolver::SystemLookup)), thread_([this] { Run(); }) {}

DnsResolver::~DnsResolver() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DnsResolver::AddRequest(std::shared_ptr<DnsRequest> request) {
  if (!request) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(request));
  }
  wake_.notify_one();
}

void DnsResolver::Run() {
  while (true) {
    std::shared_ptr<DnsRequest> request;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    if (request->IsCancelled()) continue;
    DnsRequest::AddressSet results;
    int error = lookup_(request->host(), request->port(), &results);
    request->SetResult(error, error == 0 ? std::move(results) : DnsRequest::AddressSet());
    request->Complete();
  }
}

int DnsResolver::SystemLookup(const std::string& host, uint16_t port, DnsRequest::AddressSet* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (error != 0) return error;
  for (const addrinfo* info = found; info; info = info->ai_next) {
    if (info->ai_family != AF_INET && info->ai_family != AF_INET6) continue;
    SockAddr address = SockAddr::FromSockaddr(info->ai_addr);
    address.port = port;
    out->insert(address);
  }
  freeaddrinfo(found);
  return 0;
}

}  // namespace zuza
