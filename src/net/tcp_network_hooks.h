#pragma once
// What TCP sockets take from the network thread: the gathered-write limit,
// the process-wide bandwidth channel and the resolver with the thread's
// completion queue. Until the network thread provides them, sockets are
// unmetered and can connect by numeric address only.

#include <cstdint>
#include <optional>

namespace zuza {

class BandwidthChannel;
class DnsResolver;

int TcpMaxIoVectorCount();
BandwidthChannel* TcpDefaultBandwidthChannel();
DnsResolver* TcpDnsResolver();
std::optional<uint32_t> TcpDnsCompletionQueue();

}  // namespace zuza
