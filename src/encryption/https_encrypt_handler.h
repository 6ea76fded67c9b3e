#pragma once
// HTTPSEncryptHandler: the TLS server side of the web server's HTTPS
// connections, run over two memory buffers of the TLS library so that no
// socket is handed to it. It presents the certificate and private key named
// by the settings ssl_certificate and ssl_private_key, or, when both are
// empty, a certificate the process makes for itself on first need (RSA
// 2048, SHA-256; one per process, shared by every connection).
//
// The owner feeds every chunk from the socket to Decrypt (which runs the
// handshake itself) and every response chunk to Encrypt unless GetError
// reports an error. Decrypt answers true, with the count of plain bytes
// delivered, unless it failed; a handler without a TLS session, a refused
// write into the incoming buffer and a refused encryption fail the handler
// with SE_ENC_UNKNOWN_ERROR and deliver nothing. A handshake the library
// aborts sets SE_ENC_PEER_VERIFY_ERROR when the reason concerns the
// certificate (verification failed, or the peer's alert certificate
// revoked, expired or unknown), SE_ENC_UNKNOWN_ERROR for any other reason of
// the TLS library, and nothing for a system error. A certificate that cannot
// be installed leaves the handshake where it was; the next bytes try again.
//
// Threads: one thread at a time per handler (the web server's network
// thread). The process-wide library context and built-in certificate are
// made once, by whichever thread comes first.

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "encryption/encrypt_handler.h"
#include "encryption/tls_connection_ctx.h"

namespace zuza {

class HTTPSEncryptHandler final : public EncryptHandler {
 public:
  // The size of the buffer every read from the library goes through; output
  // leaves in pieces of at most this size.
  static constexpr size_t kScratchSize = 524288;

  // Empty paths: the built-in certificate. Exactly one empty: the handshake
  // cannot start ("HTTPS: ssl_certificate or ssl_private_key not set").
  HTTPSEncryptHandler(std::string certificate_path, std::string private_key_path);
  ~HTTPSEncryptHandler() override;

  const char* GetProtocolName() const override { return "HTTPS"; }
  void Encrypt(std::span<const uint8_t> plain, EncryptHandlerReturnPipe& pipe) override;
  bool Decrypt(std::span<const uint8_t> received, uint64_t& delivered, EncryptHandlerReturnPipe& pipe) override;
  bool Handshake(EncryptHandlerReturnPipe& pipe) override;

  bool HasSession() const { return session_ != nullptr; }
  // The error an aborted handshake sets for the library's error code;
  // SE_NO_ERROR when it sets none.
  static VAVO_ERROR ErrorOfAbortCode(unsigned long code);

 private:
  void Drain(EncryptHandlerReturnPipe& pipe);
  bool InstallCertificate();
  bool InstallBuiltInCertificate();
  void ReportAbort(EncryptHandlerReturnPipe& pipe);
  void Fail(EncryptHandlerReturnPipe& pipe);

  std::string certificate_path_;
  std::string private_key_path_;
  std::unique_ptr<SSL, TlsLibraryFree> session_;
  // Owned by the session once attached.
  BIO* incoming_ = nullptr;
  BIO* outgoing_ = nullptr;
};

}  // namespace zuza
