#pragma once
// PSKEncryptHandler: TLS 1.2 with a pre-shared key for the connections of a
// folder shared by its secret. Both devices derive the same key from the
// folder secret, so neither needs a certificate: the client names the folder
// by its share id in the PSK identity (the Base32 text of the id bytes) and
// both sides take the pre-shared key from the folder's key material
// (FolderEncryptionKey::GetSecretBytes). The accepting side finds the folder
// only when the client's identity arrives, through the share registry.
//
// The TLS library runs over two memory buffers: Decrypt writes the peer's
// bytes into the incoming one, and everything the library makes for the peer
// is drained from the outgoing one into EncryptHandlerReturnPipe::SendToPeer.
// The protocol is fixed to TLS 1.2. The suites offered are those of the
// folder's "tunnel_ciphers" setting that the TLS library has, then the
// fall-back suites it has (CipherList::ToOpenSslList), so that devices whose
// libraries differ still agree on one.
//
// Failure: every failure after set-up records SE_ENC_TLS_ERROR with the
// library's reason and calls the return pipe's TakeError. A handler whose
// set-up failed holds no connection; its first call reports SE_ENC_TLS_ERROR
// the same way, and it never carries data.
//
// Threads: no lock. Constructed on the thread that builds the connection,
// then used by one thread at a time (the encryption job of its connection);
// the PSK callbacks run inside SSL_connect/SSL_accept on that thread.

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "encryption/encrypt_handler.h"
#include "encryption/tls_connection_ctx.h"

namespace zuza {

class PeerID;
class RunContext;

class PSKEncryptHandler final : public EncryptHandler {
 public:
  static constexpr size_t kTransferBufferSize = 16384;

  // The connecting side: the key of the folder (kind 0) and the device it
  // connects to. The factory then sets the role (client).
  PSKEncryptHandler(std::shared_ptr<RunContext> run_context, std::shared_ptr<FolderEncryptionKey> key,
                    const PeerID& peer);
  // The accepting side: no folder until the client's identity names one.
  explicit PSKEncryptHandler(std::shared_ptr<RunContext> run_context);
  ~PSKEncryptHandler() override;

  // Always 0, whatever key the handler holds.
  int32_t GetKeyKind() const override { return 0; }
  // The server role installs the server's PSK callback, any other the
  // client's.
  void SetRole(int32_t role) override;
  const char* GetProtocolName() const override { return "TLS-PSK"; }
  void Encrypt(std::span<const uint8_t> plain, EncryptHandlerReturnPipe& pipe) override;
  bool Decrypt(std::span<const uint8_t> received, uint64_t& delivered, EncryptHandlerReturnPipe& pipe) override;
  bool Handshake(EncryptHandlerReturnPipe& pipe) override;

  bool IsInitialised() const { return initialised_; }
  bool IsEstablished() const { return established_; }

 private:
  // The library's callbacks; the handler is the connection's application
  // data (index 0).
  static unsigned int ClientKeyCallback(SSL* ssl, const char* hint, char* identity, unsigned int max_identity_len,
                                        unsigned char* psk, unsigned int max_psk_len);
  static unsigned int ServerKeyCallback(SSL* ssl, const char* identity, unsigned char* psk,
                                        unsigned int max_psk_len);

  void SetUp();
  // For a handler without connection: the first call records the set-up
  // failure and hands it to the pipe.
  void ReportSetUpFailure(EncryptHandlerReturnPipe& pipe);
  bool HandshakeStep(EncryptHandlerReturnPipe& pipe);
  // Drains the outgoing buffer into SendToPeer.
  void Flush(EncryptHandlerReturnPipe& pipe);
  // Records the failure named by the library's earliest queued error.
  void Abort(VAVO_ERROR code, EncryptHandlerReturnPipe& pipe);
  // Copies the key into the library's buffer; its length, or 0 when it is
  // empty or does not fit.
  static unsigned int CopyKey(std::span<const uint8_t> key, unsigned char* psk, unsigned int max_psk_len);

  std::shared_ptr<RunContext> run_context_;
  std::unique_ptr<SSL_CTX, TlsLibraryFree> library_context_;
  std::unique_ptr<SSL, TlsLibraryFree> connection_;
  // Owned by the connection once attached.
  BIO* incoming_ = nullptr;
  BIO* outgoing_ = nullptr;
  bool initialised_ = false;
  bool established_ = false;
  std::vector<uint8_t> transfer_;
};

}  // namespace zuza
