#pragma once
// FingerprintCheckTLSConnectionCtx: a TLS client that pins its server by
// certificate fingerprint. The server is accepted when its certificate's
// fingerprint is among the trusted ones, whether or not its chain verifies
// (a self-signed server passes); a server whose chain verifies is still
// refused when no trusted fingerprint matches, with an empty list too.
// Trusted fingerprints may be added after Init, but not while a handshake
// runs.

#include "encryption/cert_fingerprints_storage.h"
#include "encryption/tls_connection_ctx.h"

namespace zuza {

class FingerprintCheckTLSConnectionCtx : public TLSConnectionCtx, public CertFingerprintsStorage {
 public:
  explicit FingerprintCheckTLSConnectionCtx(Listener* listener = nullptr) : TLSConnectionCtx(listener) {}

  bool Init() override;

 private:
  static int VerifyPinnedFingerprint(X509_STORE_CTX* store, void* context);
};

}  // namespace zuza
