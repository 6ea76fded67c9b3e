#pragma once
// PeerTLSConnectionCtx: the TLS connection between two members of a
// certificate-managed folder. A peer is accepted when its chain verifies
// against the folder's root (the CA certificate, the only trusted root)
// and the folder's access list vouches for every certificate of it; a chain
// the list refuses is answered with the alert certificate_revoked.
//
// The access list has no lock of its own and the core thread changes it in
// place, so the check takes the core lock for its run (inside the handshake
// call, on the connection's thread). Whoever holds the core lock must
// therefore never wait for a handshake step of a peer connection to finish.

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
