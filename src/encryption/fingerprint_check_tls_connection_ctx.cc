#include "encryption/fingerprint_check_tls_connection_ctx.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <vector>

#include "base/log.h"
#include "crypto/x509.h"

namespace zuza {

namespace {

constexpr uint32_t kTlsLog = 0x1000;

}  // namespace

bool FingerprintCheckTLSConnectionCtx::Init() { return InitContext(&VerifyPinnedFingerprint); }

int FingerprintCheckTLSConnectionCtx::VerifyPinnedFingerprint(X509_STORE_CTX* store, void* context) {
  const int verified = X509_verify_cert(store);
  auto* self = static_cast<FingerprintCheckTLSConnectionCtx*>(static_cast<TLSConnectionCtx*>(context));
  const std::vector<std::shared_ptr<ByteVector>>& trusted = self->GetTrustedFingerprints();
  if (verified != 1 && trusted.empty()) return verified;
  // The peer's own certificate: a failed verification may have built no
  // chain, but the store always holds the certificate it was asked about.
  const X509* leaf = X509_STORE_CTX_get0_cert(store);
  const ByteVector fingerprint = leaf ? X509VavoCertificate(leaf).GetFingerprint() : ByteVector();
  const bool found = !fingerprint.empty() && self->IsTrusted(fingerprint);
  LogMaskedStrict(kTlsLog, "TLS: checking certificate - fingerprint: %O, status: %d, trusted certs count: %ld",
                  &fingerprint, found ? 1 : 0, static_cast<long>(trusted.size()));
  if (found) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
  LogMaskedStrict(kTlsLog, "TLS: trusted certificate's fingerprints:");
  for (const std::shared_ptr<ByteVector>& entry : trusted) LogMaskedStrict(kTlsLog, "TLS: \t%O", entry.get());
  return 0;
}

}  // namespace zuza
