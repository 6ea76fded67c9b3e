#include "net/tcp_network_hooks.h"

namespace zuza {

int TcpMaxIoVectorCount() { return 128; }
BandwidthChannel* TcpDefaultBandwidthChannel() { return nullptr; }
DnsResolver* TcpDnsResolver() { return nullptr; }
std::optional<uint32_t> TcpDnsCompletionQueue() { return std::nullopt; }

}  // namespace zuza
