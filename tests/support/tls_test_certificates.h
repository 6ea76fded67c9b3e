#pragma once
// Certificates made when a test first asks for them (RSA keys are slow to
// make under the sanitizers) and kept for the binary's life: self-signed
// servers with their private keys, each distinct.

#include <memory>

#include "crypto/x509.h"

namespace zuza {

inline constexpr int kTestServerCount = 2;

// Server 0 to kTestServerCount - 1: a self-signed certificate holding its
// private key.
std::shared_ptr<X509VavoCertificate> TestServerCertificate(int index);

}  // namespace zuza
