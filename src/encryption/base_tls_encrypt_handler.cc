#include "encryption/base_tls_encrypt_handler.h"

#include "crypto/x509.h"
#include "encryption/cert_fingerprints_storage.h"
#include "encryption/encrypt_handler_return_pipe.h"
#include "encryption/tls_connection_ctx.h"
#include "encryption/tls_error_kind.h"

namespace zuza {

namespace {

VAVO_ERROR ErrorCodeOfKind(TlsErrorKind kind) {
  switch (kind) {
    case TlsErrorKind::kNone:
      return VAVO_ERROR::SE_NO_ERROR;
    case TlsErrorKind::kCertificateExpired:
    case TlsErrorKind::kCertificateRevoked:
    case TlsErrorKind::kCertificateUnknown:
      return VAVO_ERROR::SE_ENC_FORBIDDEN_BY_REMOTE;
    case TlsErrorKind::kNoCertificate:
    case TlsErrorKind::kVerifyFailed:
      return VAVO_ERROR::SE_ENC_PEER_VERIFY_ERROR;
    case TlsErrorKind::kOther:
      break;
  }
  return VAVO_ERROR::SE_ENC_UNKNOWN_ERROR;
}

}  // namespace

BaseTLSEncryptHandler::~BaseTLSEncryptHandler() = default;

void BaseTLSEncryptHandler::Encrypt(std::span<const uint8_t> plain, EncryptHandlerReturnPipe& pipe) {
  current_pipe_ = &pipe;
  // Asking first lets a handshake that completes now write the bytes held
  // back before these.
  if (Handshake(pipe)) {
    context_->Write(plain, pipe);
  } else if (!HasFailed()) {
    pending_.insert(pending_.end(), plain.begin(), plain.end());
  }
}

bool BaseTLSEncryptHandler::Decrypt(std::span<const uint8_t> received, uint64_t& delivered,
                                    EncryptHandlerReturnPipe& pipe) {
  current_pipe_ = &pipe;
  delivered = 0;
  if (!context_) return false;
  return context_->Input(received, delivered, pipe);
}

bool BaseTLSEncryptHandler::Handshake(EncryptHandlerReturnPipe& pipe) {
  current_pipe_ = &pipe;
  // Under TLS 1.3 a client completes its handshake before the server has
  // judged its certificate: a refusal arrives afterwards, and the handler is
  // no longer established from then on.
  if (!context_ || HasFailed()) return false;
  if (context_->IsEstablished()) return true;
  return context_->Handshake(pipe);
}

DataPipeError BaseTLSEncryptHandler::GetError() const {
  if (HasError() || !context_) return EncryptHandler::GetError();
  DataPipeError error;
  const VAVO_ERROR code = ErrorCodeOfKind(context_->GetErrorKind());
  if (code != VAVO_ERROR::SE_NO_ERROR) error.InitWithText(code, "BaseTLSEncryptHandler", context_->GetErrorMessage());
  return error;
}

std::shared_ptr<X509VavoCertificate> BaseTLSEncryptHandler::GetPeerCertificate() const {
  return context_ ? context_->GetPeerCertificate() : nullptr;
}

void BaseTLSEncryptHandler::OnEstablished(EncryptHandlerReturnPipe& pipe) {
  if (pending_.empty()) return;
  std::vector<uint8_t> pending;
  pending.swap(pending_);
  context_->Write(pending, pipe);
}

bool BaseTLSEncryptHandler::InstallContext(EncryptHandlerReturnPipe& pipe) {
  context_ = CreateContext();
  if (context_) return true;
  Fail(VAVO_ERROR::SE_ENC_UNKNOWN_ERROR, pipe);
  return false;
}

bool BaseTLSEncryptHandler::InstallContext() {
  context_ = CreateContext();
  if (context_) return true;
  SetError(VAVO_ERROR::SE_ENC_UNKNOWN_ERROR);
  return false;
}

void BaseTLSEncryptHandler::SetHostName(std::string_view name) {
  if (context_) context_->SetHostName(name);
}

void BaseTLSEncryptHandler::AddTrustedFingerprint(std::shared_ptr<const ByteVector> fingerprint) {
  auto* storage = dynamic_cast<CertFingerprintsStorage*>(context_.get());
  if (storage) storage->AddTrustedFingerprint(std::move(fingerprint));
}

std::shared_ptr<ByteVector> BaseTLSEncryptHandler::GetPeerCertificateFingerprint() {
  auto* tls = dynamic_cast<TLSConnectionCtx*>(context_.get());
  if (!tls || !tls->FetchPeerCertificate()) return nullptr;
  const std::shared_ptr<X509VavoCertificate> certificate = tls->GetPeerCertificate();
  if (!certificate) return nullptr;
  return std::make_shared<ByteVector>(certificate->GetFingerprint());
}

void BaseTLSEncryptHandler::Fail(VAVO_ERROR code, EncryptHandlerReturnPipe& pipe) {
  if (HasError()) return;
  SetError(code);
  pipe.TakeError();
}

bool BaseTLSEncryptHandler::HasFailed() const { return GetError().code != VAVO_ERROR::SE_NO_ERROR; }

}  // namespace zuza
