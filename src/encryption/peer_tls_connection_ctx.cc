#include "encryption/peer_tls_connection_ctx.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <vector>

#include "base/log.h"
#include "core/core_lock.h"
#include "crypto/x509.h"
#include "identity/folder_acl.h"
#include "identity/managed_folder_key.h"

namespace zuza {

bool PeerTLSConnectionCtx::Init() { return InitContext(&VerifyFolderCertificateChain); }

int PeerTLSConnectionCtx::VerifyFolderCertificateChain(X509_STORE_CTX* store, void* context) {
  const int verified = X509_verify_cert(store);
  if (verified != 1) return verified;
  auto* self = static_cast<PeerTLSConnectionCtx*>(static_cast<TLSConnectionCtx*>(context));
  // Root first, the peer's own certificate last.
  std::vector<std::shared_ptr<X509VavoCertificate>> chain;
  CertificatesFromStack(chain, X509_STORE_CTX_get0_chain(store));
  const auto* managed = dynamic_cast<const ManagedFolderKey*>(self->folder_key_.get());
  bool accepted = false;
  if (LOG_ASSERT(managed != nullptr)) {
    // The core thread changes the list in place under the core lock.
    CoreLock core_lock;
    const std::shared_ptr<FolderACL> acl = managed->GetACL();
    accepted = acl && acl->CheckCertificatesChain(chain);
  }
  if (accepted) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REVOKED);
  return 0;
}

}  // namespace zuza
