#include "encryption/peer_tls_encrypt_handler.h"

#include <utility>

#include "base/log.h"
#include "crypto/x509.h"
#include "encryption/encrypt_handler_return_pipe.h"
#include "encryption/peer_tls_connection_ctx.h"
#include "identity/folder_encryption_key.h"
#include "identity/managed_folder_key.h"
#include "identity/peer_id.h"
#include "share_registry/share_registry.h"

namespace zuza {

namespace {

constexpr uint32_t kPeerTlsLogCategory = 0x1000;

}  // namespace

PeerTLSEncryptHandler::PeerTLSEncryptHandler() {
  LogMaskedStrict(kPeerTlsLogCategory, "PeerTLSEH[%p]: created incoming", this);
}

PeerTLSEncryptHandler::PeerTLSEncryptHandler(std::shared_ptr<FolderKey> folder_key, const PeerID& peer) {
  GetEncryptionKey()->SetFolderKey(std::move(folder_key));
  SetPeerId(peer);
  LogMaskedStrict(kPeerTlsLogCategory, "PeerTLSEH[%p]: created outgoing", this);
}

PeerTLSEncryptHandler::~PeerTLSEncryptHandler() {
  LogMaskedStrict(kPeerTlsLogCategory, "PeerTLSEH[%p]: destroyed", this);
}

bool PeerTLSEncryptHandler::Handshake(EncryptHandlerReturnPipe& pipe) {
  current_pipe_ = &pipe;
  if (GetRole() == kRoleClient && !hello_done_ && !HasError()) SendHello(pipe);
  return BaseTLSEncryptHandler::Handshake(pipe);
}

void PeerTLSEncryptHandler::SendHello(EncryptHandlerReturnPipe& pipe) {
  const std::shared_ptr<FolderKey> folder_key = GetEncryptionKey()->GetFolderKey();
  const ByteVector share_id = folder_key ? folder_key->GetKeyId() : ByteVector();
  pipe.SendToPeer(MakePeerTlsHello(share_id));
  LogMaskedStrict(kPeerTlsLogCategory, "PeerTLSEH[%p]: hello packet { share:%O } has been sent", this, &share_id);
  hello_done_ = true;
  InstallContext(pipe);
}

bool PeerTLSEncryptHandler::Decrypt(std::span<const uint8_t> received, uint64_t& delivered,
                                    EncryptHandlerReturnPipe& pipe) {
  current_pipe_ = &pipe;
  delivered = 0;
  if (GetRole() != kRoleServer || hello_done_) return BaseTLSEncryptHandler::Decrypt(received, delivered, pipe);
  // A refused hello has ended the connection.
  if (HasError()) return false;
  ByteVector rest;
  if (!ReceiveHello(received, pipe, rest) || rest.empty()) return false;
  return BaseTLSEncryptHandler::Decrypt(rest, delivered, pipe);
}

bool PeerTLSEncryptHandler::ReceiveHello(std::span<const uint8_t> received, EncryptHandlerReturnPipe& pipe,
                                         ByteVector& rest) {
  size_t consumed = 0;
  switch (hello_reader_.Feed(received, consumed)) {
    case PeerTlsHelloReader::State::kIncomplete:
      return false;
    case PeerTlsHelloReader::State::kBad:
      RefuseHello(pipe);
      return false;
    case PeerTlsHelloReader::State::kComplete:
      break;
  }
  const ByteVector& share_id = hello_reader_.share_id();
  LogMaskedStrict(kPeerTlsLogCategory, "PeerTLSEH[%p]: received hello packet - { share: %O }", this, &share_id);
  std::shared_ptr<FolderKey> folder_key = FindFolderKeyByShareId(share_id);
  // Only a certificate-managed folder has the certificates this handshake
  // needs; another folder of that id is no folder of this protocol.
  if (!folder_key || !folder_key->IsManaged()) {
    LogMasked(kPeerTlsLogCategory, "PeerTLSEH[%p]: failed to find share \"%O\"", this, &share_id);
    RefuseHello(pipe);
    return false;
  }
  GetEncryptionKey()->SetFolderKey(std::move(folder_key));
  hello_done_ = true;
  if (!InstallContext(pipe)) return false;
  const std::span<const uint8_t> trailing = hello_reader_.trailing();
  rest.Append(trailing.data(), trailing.size());
  rest.Append(received.data() + consumed, received.size() - consumed);
  return true;
}

void PeerTLSEncryptHandler::RefuseHello(EncryptHandlerReturnPipe& pipe) {
  LogMaskedStrict(kPeerTlsLogCategory, "PeerTLSEH[%p]: bad hello packet received", this);
  Fail(VAVO_ERROR::SE_ENC_NEGOTIATION_ERROR, pipe);
}

std::shared_ptr<BaseTLSConnectionCtx> PeerTLSEncryptHandler::CreateContext() {
  std::shared_ptr<FolderKey> folder_key = GetEncryptionKey()->GetFolderKey();
  const auto* managed = dynamic_cast<const ManagedFolderKey*>(folder_key.get());
  if (!managed) return nullptr;
  auto context = std::make_shared<PeerTLSConnectionCtx>(this, folder_key);
  context->SetDirection(GetRole());
  context->SetOwnCertificate(managed->GetAccessCertificate());
  context->SetCACertificate(managed->GetRootCertificate());
  context->SetChainCertificates(managed->GetCertificateChain());
  context->SetVerifyPeer(true);
  if (!context->Init()) return nullptr;
  return context;
}

void PeerTLSEncryptHandler::OnEstablished(EncryptHandlerReturnPipe& pipe) {
  const std::shared_ptr<X509VavoCertificate> certificate = context()->GetPeerCertificate();
  const ByteVector* user_id = certificate ? &certificate->GetSubjectCommonName() : nullptr;
  LogMaskedStrict(kPeerTlsLogCategory,
                  "PeerTLSEH[%p]: TLS connection has been established with a peer \"%H\", UserID: \"%O\"", this,
                  GetPeerId().bytes().data(), user_id);
  BaseTLSEncryptHandler::OnEstablished(pipe);
}

}  // namespace zuza
