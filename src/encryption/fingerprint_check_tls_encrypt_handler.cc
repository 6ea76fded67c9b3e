#include "encryption/fingerprint_check_tls_encrypt_handler.h"

#include <utility>

#include "encryption/encrypt_handler_return_pipe.h"
#include "encryption/fingerprint_check_tls_connection_ctx.h"

namespace zuza {

FingerprintCheckTLSEncryptHandler::FingerprintCheckTLSEncryptHandler(bool verify) : verify_(verify) {
  SetRole(kRoleClient);
  InstallContext();
}

FingerprintCheckTLSEncryptHandler::FingerprintCheckTLSEncryptHandler(TrustStore store)
    : verify_(true), use_trust_store_(true), ca_file_(std::move(store.ca_file)) {
  SetRole(kRoleClient);
  InstallContext();
}

FingerprintCheckTLSEncryptHandler::~FingerprintCheckTLSEncryptHandler() = default;

std::shared_ptr<BaseTLSConnectionCtx> FingerprintCheckTLSEncryptHandler::CreateContext() {
  auto context = std::make_shared<FingerprintCheckTLSConnectionCtx>(this);
  context->SetDirection(GetRole() == kRoleClient ? BaseTLSConnectionCtx::kDirectionOutgoing
                                                 : BaseTLSConnectionCtx::kDirectionIncoming);
  context->SetVerifyPeer(verify_);
  if (use_trust_store_) context->UseTrustStore(ca_file_);
  if (!context->Init()) return nullptr;
  return context;
}

bool FingerprintCheckTLSEncryptHandler::Handshake(EncryptHandlerReturnPipe& pipe) {
  // A context that could not be set up in the constructor had no pipe to
  // report to.
  if (!context() && !failure_told_) {
    failure_told_ = true;
    pipe.TakeError();
    return false;
  }
  const bool established = BaseTLSEncryptHandler::Handshake(pipe);
  // The owner reads the server's fingerprint on its own thread once the
  // connection is up: fetched here, on the connection's job, the
  // certificate is only read from then on.
  if (established && !certificate_fetched_) {
    certificate_fetched_ = true;
    GetPeerCertificateFingerprint();
  }
  return established;
}

}  // namespace zuza
