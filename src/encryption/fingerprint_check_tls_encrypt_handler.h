#pragma once
// FingerprintCheckTLSEncryptHandler: the TLS client for servers that are not
// devices of a folder (the HTTP client's HTTPS requests, the management
// console). It presents no certificate and checks the server in one of
// three ways:
// - verification off: any server is accepted;
// - verification on: only servers whose certificate fingerprint
//   (SHA-256 of its DER form) has been added with AddTrustedFingerprint;
//   with none added every server is refused;
// - a trust store: servers whose chain verifies against the store and whose
//   certificate names the host given to SetHostName, and servers with a
//   pinned fingerprint.
// A refused server fails the handler with SE_ENC_PEER_VERIFY_ERROR.
//
// The context is made and set up in the constructor, so the host name and
// fingerprints may be given right after it; a context that cannot be set up
// fails the handler with SE_ENC_UNKNOWN_ERROR (GetError at once, the pipe is
// told at the first Handshake). The user sets it up on its own thread
// before the connection starts; afterwards only the connection's job uses
// it. The server's certificate is fetched on that job as the handshake
// completes, so GetPeerCertificateFingerprint may be read on the
// connection's thread once the connection reports itself connected.

#include <memory>
#include <string>

#include "encryption/base_tls_encrypt_handler.h"

namespace zuza {

class FingerprintCheckTLSEncryptHandler final : public BaseTLSEncryptHandler {
 public:
  // Where the certificate authorities of the trust-store check come from.
  struct TrustStore {
    std::string ca_file;  // a PEM file; empty: the system's store
  };

  // Verification off (false) or by pinned fingerprints (true).
  explicit FingerprintCheckTLSEncryptHandler(bool verify);
  explicit FingerprintCheckTLSEncryptHandler(TrustStore store);
  ~FingerprintCheckTLSEncryptHandler() override;

  bool Handshake(EncryptHandlerReturnPipe& pipe) override;

 protected:
  std::shared_ptr<BaseTLSConnectionCtx> CreateContext() override;

 private:
  bool verify_;
  bool use_trust_store_ = false;
  std::string ca_file_;
  bool failure_told_ = false;
  bool certificate_fetched_ = false;
};

}  // namespace zuza
