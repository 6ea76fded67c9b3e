#pragma once
// IsTlsClientHello: whether the first unread bytes of a connection begin a
// TLS handshake record holding a ClientHello, or an SSL 2.0 CLIENT-HELLO
// record. Lets a listener that serves plain HTTP and HTTPS on one port pick
// the protocol from what the client sent first. Reads at most the first 11
// bytes; any thread.

#include <cstdint>
#include <span>

namespace zuza {

// Bytes the decision needs; fewer than this never count as a hello.
inline constexpr size_t kTlsHelloPeekBytes = 11;

bool IsTlsClientHello(std::span<const uint8_t> bytes);

}  // namespace zuza
