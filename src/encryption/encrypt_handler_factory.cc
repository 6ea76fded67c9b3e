// The two factories of EncryptHandler: which handler speaks the peer's
// protocol on an accepted connection, and which one this device uses when it
// connects. They run on the thread that owns the connection and read the
// cipher setting through the settings store's own lock.

#include <memory>

#include "base/log.h"
#include "core/run_context.h"
#include "encryption/cipher_list.h"
#include "encryption/encrypt_handler.h"
#include "encryption/peer_tls_encrypt_handler.h"
#include "encryption/peer_tls_hello.h"
#include "encryption/psk_encrypt_handler.h"
#include "encryption/vavo_encrypt_handler.h"
#include "identity/folder_encryption_key.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/vavo_secret.h"
#include "net/vavo_packet.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// The context's cipher list; an empty one (no SRP) when the caller has no
// settings store, which is reported: the connection builders always hand one
// over.
CipherList ReadCipherList(const std::shared_ptr<RunContext>& run_context) {
  const TransferSettings* settings = run_context ? run_context->settings().get() : nullptr;
  if (!LOG_ASSERT(settings != nullptr)) return CipherList("");
  return CipherList(settings->Get<std::string>(kTunnelCiphers));
}

}  // namespace

std::unique_ptr<EncryptHandler> EncryptHandler::CreateIncoming(const std::shared_ptr<RunContext>& run_context,
                                                               std::span<const uint8_t> received, bool& decided) {
  decided = false;
  const CipherList ciphers = ReadCipherList(run_context);
  const PeerTlsHelloCheck peer_tls = IsPeerTlsHello(received);

  std::unique_ptr<EncryptHandler> handler;
  if (peer_tls == PeerTlsHelloCheck::kHello) {
    handler = std::make_unique<PeerTLSEncryptHandler>();
  } else if (ciphers.HasSrp()) {
    const VavoPacketCheck srp = IsVavoPacket(received);
    if (srp == VavoPacketCheck::kPacket) {
      handler = std::make_unique<VavoEncryptHandler>();
    } else if (srp == VavoPacketCheck::kTooShort || peer_tls == PeerTlsHelloCheck::kUndecided) {
      return nullptr;
    }
  } else if (peer_tls == PeerTlsHelloCheck::kUndecided) {
    return nullptr;
  }
  // Anything that is neither hello opens a TLS handshake with a pre-shared
  // key; a peer speaking something else fails there.
  if (!handler) handler = std::make_unique<PSKEncryptHandler>(run_context);
  decided = true;
  handler->SetRole(kRoleServer);
  return handler;
}

std::unique_ptr<EncryptHandler> EncryptHandler::CreateOutgoing(const std::shared_ptr<RunContext>& run_context,
                                                               std::shared_ptr<FolderKey> folder_key,
                                                               const PeerID& peer, bool encrypt_data, int32_t role) {
  if (!folder_key) {
    LogAssertFailed("net/EncryptHandler", __LINE__);
    return nullptr;
  }
  auto key = std::make_shared<FolderEncryptionKey>(folder_key, 0);
  const CipherList ciphers = ReadCipherList(run_context);

  std::unique_ptr<EncryptHandler> handler;
  if (folder_key->IsManaged()) {
    handler = std::make_unique<PeerTLSEncryptHandler>(std::move(folder_key), peer);
  } else {
    // Only version-3 secrets can be stored by encryption peers, which speak
    // SRP whatever their id says.
    const std::shared_ptr<VavoSecret> secret = folder_key->GetSecret();
    const bool version3 = secret && secret->SupportsEncryption();
    if (ciphers.HasSrp() && (peer.GetVersion() <= 1 || version3)) {
      handler = std::make_unique<VavoEncryptHandler>(std::move(key), peer, encrypt_data);
    } else {
      handler = std::make_unique<PSKEncryptHandler>(run_context, std::move(key), peer);
    }
  }
  handler->SetRole(role);
  return handler;
}

}  // namespace zuza
