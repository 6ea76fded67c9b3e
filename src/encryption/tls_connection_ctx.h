#pragma once
// TLSConnectionCtx: the mechanics of a TLS connection over two memory
// buffers (the library's memory BIOs): bytes from the peer are written into
// the incoming buffer, the library's output is drained from the outgoing one
// into EncryptHandlerReturnPipe::SendToPeer, decrypted bytes go to
// EncryptHandlerReturnPipe::DeliverPlain. Its own Init verifies a peer (when
// asked to) with the library's chain verification against the CA
// certificate; PeerTLSConnectionCtx and FingerprintCheckTLSConnectionCtx
// install verification rules of their own.
//
// Every failure after set-up ends the connection: the kind and message are
// recorded, pending records (the alert) are flushed, and the return pipe's
// TakeError is called. A failed write is such a failure (its bytes cannot
// be sent later), and so is an abort whose library error queue is empty.
//
// One 16,384-byte transfer buffer per context serves every drain and every
// read; records leave in pieces of at most that size.

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encryption/base_tls_connection_ctx.h"

namespace zuza {

struct TlsLibraryFree {
  void operator()(SSL* connection) const;
  void operator()(SSL_CTX* context) const;
};

class TLSConnectionCtx : public BaseTLSConnectionCtx {
 public:
  static constexpr size_t kTransferBufferSize = 16384;
  // The cipher list offered and accepted up to TLS 1.2; TLS 1.3 keeps the
  // library's suites.
  static constexpr char kCipherList[] =
      "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:AES128-GCM-SHA256:"
      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:AES256-GCM-SHA384:AES128-SHA";

  explicit TLSConnectionCtx(Listener* listener = nullptr);
  ~TLSConnectionCtx() override;

  bool IsEstablished() const override { return initialised_ && established_; }
  bool Init() override;
  void Write(std::span<const uint8_t> plain, EncryptHandlerReturnPipe& pipe) override;
  bool Input(std::span<const uint8_t> received, uint64_t& delivered, EncryptHandlerReturnPipe& pipe) override;
  bool Handshake(EncryptHandlerReturnPipe& pipe) override;
  uint64_t Shutdown(EncryptHandlerReturnPipe& pipe) override;
  std::shared_ptr<X509VavoCertificate> GetPeerCertificate() const override { return peer_certificate_; }
  // Passes a non-empty name to the connection as the SNI server name when it
  // is initialised; otherwise does nothing. The name is not kept.
  void SetHostName(std::string_view name) override;

  bool IsInitialised() const { return initialised_; }
  // Keeps the peer's certificate (once); false when there is none.
  bool FetchPeerCertificate();
  // The library's names of the negotiated cipher and protocol version.
  std::string GetCipherName() const;
  std::string GetProtocolVersion() const;
  // The name the encrypt-error line gives a library error class
  // (SSL_get_error's result).
  static const char* SslErrorName(int ssl_error);

 protected:
  // The library's certificate-verify callback: decides on the peer's chain
  // in the store context; `context` is the TLSConnectionCtx. 1 accepts.
  using VerifyCallback = int (*)(X509_STORE_CTX* store, void* context);

  // Sets the connection up with the verify callback (null: the library's
  // own chain verification). On failure nothing of the library is kept, and
  // a later call starts afresh.
  bool InitContext(VerifyCallback verify);
  // Called by InitContext once the library context carries the settings
  // above, before the connection is made from it; false fails the set-up.
  virtual bool ConfigureLibraryContext(SSL_CTX* /*context*/) { return true; }
  // The connection once initialised; null before.
  SSL* library_connection() const { return connection_.get(); }

 private:
  bool HandshakeStep(EncryptHandlerReturnPipe& pipe);
  // Reads decrypted bytes while there are any, adding their count to total.
  void ReadPlain(EncryptHandlerReturnPipe& pipe, uint64_t& total);
  uint64_t Flush(EncryptHandlerReturnPipe& pipe);
  // Records the failure named by the library's earliest queued error.
  void Abort(EncryptHandlerReturnPipe& pipe);
  void Fail(TlsErrorKind kind, std::string message, EncryptHandlerReturnPipe& pipe);
  void ReleaseLibraryObjects();

  std::vector<uint8_t> transfer_;
  bool initialised_ = false;
  bool established_ = false;
  std::shared_ptr<X509VavoCertificate> peer_certificate_;
  std::unique_ptr<SSL_CTX, TlsLibraryFree> library_context_;
  std::unique_ptr<SSL, TlsLibraryFree> connection_;
  // Owned by the connection once attached.
  BIO* incoming_ = nullptr;
  BIO* outgoing_ = nullptr;
};

}  // namespace zuza
