#pragma once
// PeerTLSEncryptHandler: certificate TLS between two devices of a
// certificate-managed folder (a ManagedFolderKey). The connecting device
// first sends the peer-TLS hello (encryption/peer_tls_hello.h) naming the
// folder by its share id; the accepting device, which cannot know the folder
// before, finds the folder's key by that id in the share registry and only
// then builds its TLS context with the folder's certificates. Both sides
// present their access certificate with the chain up to the folder's root,
// and both check the other's chain against the root and the folder's access
// list (PeerTLSConnectionCtx).
//
// Failures beyond the base's: a hello that is malformed, or names a folder
// this device does not have or that is not certificate-managed, ends the
// connection with SE_ENC_NEGOTIATION_ERROR.
//
// Threads as for every handler: one thread at a time, the connection's
// encryption job; the context is made inside that job (the connecting side
// at its first Handshake, the accepting side when the hello has come).

#include <cstdint>
#include <memory>
#include <span>

#include "encryption/base_tls_encrypt_handler.h"
#include "encryption/peer_tls_hello.h"

namespace zuza {

class FolderKey;
class PeerID;

class PeerTLSEncryptHandler final : public BaseTLSEncryptHandler {
 public:
  // The accepting side: no folder until the hello names one.
  PeerTLSEncryptHandler();
  // The connecting side, for the folder's key and the device it connects
  // to. The factory then sets the role (client).
  PeerTLSEncryptHandler(std::shared_ptr<FolderKey> folder_key, const PeerID& peer);
  ~PeerTLSEncryptHandler() override;

  // The accepting side reads the hello first and hands the rest to TLS.
  bool Decrypt(std::span<const uint8_t> received, uint64_t& delivered, EncryptHandlerReturnPipe& pipe) override;
  // The connecting side sends the hello and the ClientHello on the first
  // call.
  bool Handshake(EncryptHandlerReturnPipe& pipe) override;
  void OnEstablished(EncryptHandlerReturnPipe& pipe) override;

  // Connecting side: the hello was sent; accepting side: a valid hello came.
  bool IsHelloDone() const { return hello_done_; }

 protected:
  std::shared_ptr<BaseTLSConnectionCtx> CreateContext() override;

 private:
  void SendHello(EncryptHandlerReturnPipe& pipe);
  // Feeds the hello reader; false when the hello is not complete yet or was
  // refused. On true, rest holds the bytes for TLS (possibly none).
  bool ReceiveHello(std::span<const uint8_t> received, EncryptHandlerReturnPipe& pipe, ByteVector& rest);
  void RefuseHello(EncryptHandlerReturnPipe& pipe);

  bool hello_done_ = false;
  PeerTlsHelloReader hello_reader_;
};

}  // namespace zuza
