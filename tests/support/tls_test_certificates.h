#pragma once
// Certificates made when a test first asks for them (RSA keys are slow to
// make under the sanitizers) and kept for the binary's life: self-signed
// servers with their private keys, each distinct. And PEM files of a CA and a
// server it signed, for clients that check a server against a trust store.

#include <memory>
#include <optional>
#include <string>

#include "crypto/x509.h"

namespace zuza {

inline constexpr int kTestServerCount = 2;

// Server 0 to kTestServerCount - 1: a self-signed certificate holding its
// private key.
std::shared_ptr<X509VavoCertificate> TestServerCertificate(int index);

// Writes into the directory, with the openssl program, a CA ("ca.pem",
// "ca.key") and a certificate for the DNS name that it signed ("server.pem",
// "server.key"), valid for two days; the program's complaint when a step
// failed.
std::optional<std::string> WriteCaAndServerFiles(const std::string& directory, const std::string& dns_name);

}  // namespace zuza
