#include "encryption/fingerprint_check_tls_connection_ctx.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "crypto/openssl_init.h"
#include "crypto/rsa_key.h"
#include "crypto/x509.h"

namespace zuza {

bool FingerprintCheckTLSConnectionCtx::Init() { return InitContext(&VerifyPinnedFingerprint); }

bool FingerprintCheckTLSConnectionCtx::ConfigureLibraryContext(SSL_CTX* context) {
  if (!use_trust_store_) return true;
  if (ca_file_.empty()) return LoadTrustedCA(context);
  if (SSL_CTX_load_verify_locations(context, ca_file_.c_str(), nullptr) == 1) return true;
  LogMasked(kLogEncryption, "TLS: can't load trusted certificates from \"%s\": %s", ca_file_.c_str(),
            GetOpenSSLErrors().c_str());
  return false;
}

void FingerprintCheckTLSConnectionCtx::SetHostName(std::string_view name) {
  TLSConnectionCtx::SetHostName(name);
  SSL* connection = library_connection();
  if (!use_trust_store_ || !connection || name.empty()) return;
  const std::string host(name);
  // The chain verification then also checks the certificate's names.
  if (SSL_set1_host(connection, host.c_str()) == 1) checked_host_ = host;
}

int FingerprintCheckTLSConnectionCtx::VerifyPinnedFingerprint(X509_STORE_CTX* store, void* context) {
  int verified = X509_verify_cert(store);
  auto* self = static_cast<FingerprintCheckTLSConnectionCtx*>(static_cast<TLSConnectionCtx*>(context));
  if (self->use_trust_store_) {
    if (verified == 1 && self->checked_host_.empty()) {
      X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
      verified = 0;
    }
    if (verified == 1) return 1;
  }
  const std::vector<std::shared_ptr<const ByteVector>>& trusted = self->GetTrustedFingerprints();
  if (verified != 1 && trusted.empty()) return verified;
  // The peer's own certificate: a failed verification may have built no
  // chain, but the store always holds the certificate it was asked about.
  const X509* leaf = X509_STORE_CTX_get0_cert(store);
  const ByteVector fingerprint = leaf ? X509VavoCertificate(leaf).GetFingerprint() : ByteVector();
  const bool found = !fingerprint.empty() && self->IsTrusted(fingerprint);
  LogMaskedStrict(kLogEncryption,
                  "TLS: checking certificate - fingerprint: %O, status: %d, trusted certs count: %ld",
                  &fingerprint, found ? 1 : 0, static_cast<long>(trusted.size()));
  if (found) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
  LogMaskedStrict(kLogEncryption, "TLS: trusted certificate's fingerprints:");
  for (const std::shared_ptr<const ByteVector>& entry : trusted)
    LogMaskedStrict(kLogEncryption, "TLS: \t%O", entry.get());
  return 0;
}

}  // namespace zuza
