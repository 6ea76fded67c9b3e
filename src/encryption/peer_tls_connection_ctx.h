#pragma once
// PeerTLSConnectionCtx: the TLS connection between two members of a
// certificate-managed folder. A peer is accepted when its chain verifies
// against the folder's root (the CA certificate, the only trusted root)
// and the folder's access list vouches for every certificate of it; a chain
// the list refuses is answered with the alert certificate_revoked.
//
// The access list has no lock of its own; the check reads it on the
// connection's thread while the folder may replace the key's list, which
// the key hands out as a shared pointer each reader keeps alive.

#include <memory>

#include "encryption/tls_connection_ctx.h"

namespace zuza {

class FolderKey;

class PeerTLSConnectionCtx : public TLSConnectionCtx {
 public:
  // The folder key must be certificate-managed (a ManagedFolderKey); any
  // other key refuses every peer.
  PeerTLSConnectionCtx(Listener* listener, std::shared_ptr<FolderKey> folder_key)
      : TLSConnectionCtx(listener), folder_key_(std::move(folder_key)) {}

  bool Init() override;
  const std::shared_ptr<FolderKey>& GetFolderKey() const { return folder_key_; }

 private:
  static int VerifyFolderCertificateChain(X509_STORE_CTX* store, void* context);

  std::shared_ptr<FolderKey> folder_key_;
};

}  // namespace zuza
