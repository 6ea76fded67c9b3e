#include "net/is_tls_client_hello.h"

namespace zuza {

namespace {

constexpr uint8_t kContentTypeHandshake = 22;
constexpr uint8_t kHandshakeClientHello = 1;
constexpr uint8_t kSsl2ClientHello = 1;
// The largest plaintext record either protocol allows.
constexpr int kMaxRecordLength = 16384;

int BigEndian16(std::span<const uint8_t> bytes, size_t at) {
  return (bytes[at] << 8) | bytes[at + 1];
}

bool IsTlsRecordHello(std::span<const uint8_t> bytes) {
  if (bytes[1] != 3 || bytes[2] > 4) return false;
  const int record_length = BigEndian16(bytes, 3);
  if (record_length > kMaxRecordLength) return false;
  if (bytes[5] != kHandshakeClientHello) return false;
  // The top two bytes of the three-byte handshake length: the message must
  // fit in the record after its own four-byte header, so a record shorter
  // than 3 bytes never passes.
  return BigEndian16(bytes, 6) < record_length - 2;
}

bool IsSsl2Hello(std::span<const uint8_t> bytes) {
  const int record_length = ((bytes[0] & 0x7F) << 8) | bytes[1];
  if (record_length > kMaxRecordLength) return false;
  if (bytes[2] != kSsl2ClientHello) return false;
  // Version 0x0002: a TLS version inside an SSL 2.0 record is not a hello.
  if (bytes[3] != 0 || bytes[4] != 2) return false;
  const int cipher_specs = BigEndian16(bytes, 5);
  const int session_id = BigEndian16(bytes, 7);
  const int challenge = BigEndian16(bytes, 9);
  return 9 + cipher_specs + session_id + challenge == record_length;
}

}  // namespace

bool IsTlsClientHello(std::span<const uint8_t> bytes) {
  if (bytes.size() < kTlsHelloPeekBytes) return false;
  if (bytes[0] == kContentTypeHandshake) return IsTlsRecordHello(bytes);
  if (bytes[0] & 0x80) return IsSsl2Hello(bytes);
  return false;
}

}  // namespace zuza
