#pragma once
// FingerprintCheckTLSConnectionCtx: a TLS client that pins its server by
// certificate fingerprint. The server is accepted when its certificate's
// fingerprint is among the trusted ones, whether or not its chain verifies
// (a self-signed server passes); a server whose chain verifies is still
// refused when no trusted fingerprint matches, with an empty list too.
// Trusted fingerprints may be added after Init, but not while a handshake
// runs.
//
// With a trust store (UseTrustStore, before Init) the chain is verified
// against that store and the certificate must name the host given to
// SetHostName: such a server is accepted with or without pins, and a pinned
// fingerprint still accepts a server whose chain does not verify. Without a
// host name no chain is accepted, since a certificate for any name would do.

#include <string>
#include <string_view>

#include "encryption/cert_fingerprints_storage.h"
#include "encryption/tls_connection_ctx.h"

namespace zuza {

class FingerprintCheckTLSConnectionCtx : public TLSConnectionCtx, public CertFingerprintsStorage {
 public:
  explicit FingerprintCheckTLSConnectionCtx(Listener* listener = nullptr) : TLSConnectionCtx(listener) {}

  bool Init() override;
  // Also the name the server's certificate must carry when a trust store is
  // used.
  void SetHostName(std::string_view name) override;

  // The certificate authorities of this PEM file, or the system's when the
  // path is empty, become the trust store.
  void UseTrustStore(std::string ca_file) {
    use_trust_store_ = true;
    ca_file_ = std::move(ca_file);
  }

 protected:
  bool ConfigureLibraryContext(SSL_CTX* context) override;

 private:
  static int VerifyPinnedFingerprint(X509_STORE_CTX* store, void* context);

  bool use_trust_store_ = false;
  std::string ca_file_;
  std::string checked_host_;
};

}  // namespace zuza
