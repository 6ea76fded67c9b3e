#pragma once
// The self-signed certificate the web server's HTTPS presents when no
// certificate file is configured: RSA, signed with SHA-256, subject and
// issuer C=US, ST=CA, L=San Jose, O=Fernwicket, OU=Quorvik Zuza,
// CN=Quorvik Zuza, valid from five days before its making.

#include <cstdint>
#include <optional>

#include "crypto/openssl_ptr.h"

namespace zuza {

struct HttpsCertificate {
  UniqueX509 certificate;
  UniqueEvpPkey key;  // the private key, matching the certificate
};

// A new key of key_bits bits and a version 3 certificate for it with the
// serial (a negative value gives a negative serial), valid until `days`
// days after now (a negative count makes one that has already expired).
// Nothing when the library fails any step.
std::optional<HttpsCertificate> MakeHttpsCertificate(int key_bits, int32_t serial, int days);

}  // namespace zuza
