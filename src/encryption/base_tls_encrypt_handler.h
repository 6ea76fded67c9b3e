#pragma once
// BaseTLSEncryptHandler: the base of the certificate-TLS handlers. It adapts
// a TLS connection context (BaseTLSConnectionCtx) to the EncryptHandler
// interface, holds back plain bytes written before the handshake completed
// (they leave in one write, in order, once it has), and turns the context's
// recorded failure into the connection's error:
//   the peer's alert certificate_expired, _revoked or _unknown
//                                        -> SE_ENC_FORBIDDEN_BY_REMOTE
//   the peer's alert no_certificate, or this side's check of the peer
//                                        -> SE_ENC_PEER_VERIFY_ERROR
//   anything else                        -> SE_ENC_UNKNOWN_ERROR
// A context that cannot be made or set up fails the handler with
// SE_ENC_UNKNOWN_ERROR in the call that needed it.
//
// A subclass makes its context (CreateContext) when it has what the context
// needs, and may add to OnEstablished.
//
// Threads: no lock; one thread at a time (the encryption job of the
// connection). GetPeerCertificate may be read by another thread once the
// handshake has completed, when the context no longer changes it.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "encryption/base_tls_connection_ctx.h"
#include "encryption/encrypt_handler.h"

namespace zuza {

class X509VavoCertificate;

class BaseTLSEncryptHandler : public EncryptHandler, public BaseTLSConnectionCtx::Listener {
 public:
  BaseTLSEncryptHandler() = default;
  ~BaseTLSEncryptHandler() override;

  // Always 0.
  int32_t GetKeyKind() const override { return 0; }
  const char* GetProtocolName() const override { return "TLS"; }
  void Encrypt(std::span<const uint8_t> plain, EncryptHandlerReturnPipe& pipe) override;
  bool Decrypt(std::span<const uint8_t> received, uint64_t& delivered, EncryptHandlerReturnPipe& pipe) override;
  bool Handshake(EncryptHandlerReturnPipe& pipe) override;
  // The handler's own error when it has one, else the context's failure.
  DataPipeError GetError() const override;

  // The peer's certificate once the handshake fetched it; null before and
  // without a context.
  std::shared_ptr<X509VavoCertificate> GetPeerCertificate() const;

  // The listener call: writes the bytes held back, in one write.
  void OnEstablished(EncryptHandlerReturnPipe& pipe) override;

  // The server name the connecting side sends (SNI); the context must be
  // set up already.
  void SetHostName(std::string_view name);
  // Appends to the trusted fingerprints of a pinning context; null, or a
  // context that pins nothing, is ignored.
  void AddTrustedFingerprint(std::shared_ptr<const ByteVector> fingerprint);
  // The SHA-256 of the peer's certificate, fetched from the connection when
  // not yet; null without a connection or certificate. Meaningful once the
  // handshake has completed.
  std::shared_ptr<ByteVector> GetPeerCertificateFingerprint();

 protected:
  // Makes, configures and sets up the context; null when that fails.
  virtual std::shared_ptr<BaseTLSConnectionCtx> CreateContext() = 0;

  // Replaces the context with a new one from CreateContext; false, with the
  // handler failed and the pipe told, when none could be made.
  bool InstallContext(EncryptHandlerReturnPipe& pipe);
  // The same before any pipe exists (in a constructor): a failure is only
  // recorded, for GetError and the first Handshake to report.
  bool InstallContext();
  // Records the failure and hands it to the pipe (once).
  void Fail(VAVO_ERROR code, EncryptHandlerReturnPipe& pipe);
  // Whether the handler or its context has failed.
  bool HasFailed() const;
  const std::shared_ptr<BaseTLSConnectionCtx>& context() const { return context_; }

 private:
  std::shared_ptr<BaseTLSConnectionCtx> context_;
  std::vector<uint8_t> pending_;
};

}  // namespace zuza
