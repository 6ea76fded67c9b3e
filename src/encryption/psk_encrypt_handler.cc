#include "encryption/psk_encrypt_handler.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/strfmt.h"
#include "codec/base64.h"
#include "core/run_context.h"
#include "crypto/openssl_init.h"
#include "crypto/rsa_key.h"
#include "encryption/cipher_list.h"
#include "encryption/encrypt_handler_return_pipe.h"
#include "encryption/ssl_stream_io.h"
#include "encryption/tls_cipher_probe.h"
#include "identity/folder_encryption_key.h"
#include "identity/peer_id.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "share_registry/share_registry.h"

namespace zuza {

namespace {

constexpr uint32_t kPskLogCategory = 0x1000;

PSKEncryptHandler* HandlerOf(SSL* ssl) { return static_cast<PSKEncryptHandler*>(SSL_get_ex_data(ssl, 0)); }

}  // namespace

PSKEncryptHandler::PSKEncryptHandler(std::shared_ptr<RunContext> run_context,
                                     std::shared_ptr<FolderEncryptionKey> key, const PeerID& peer)
    : run_context_(std::move(run_context)), transfer_(kTransferBufferSize) {
  SetEncryptionKey(std::move(key));
  SetPeerId(peer);
  LogMaskedStrict(kPskLogCategory, "TLSPSK[%p]: created", this);
  SetUp();
}

PSKEncryptHandler::PSKEncryptHandler(std::shared_ptr<RunContext> run_context)
    : run_context_(std::move(run_context)), transfer_(kTransferBufferSize) {
  LogMaskedStrict(kPskLogCategory, "TLSPSK[%p]: created", this);
  SetUp();
}

PSKEncryptHandler::~PSKEncryptHandler() {
  LogMaskedStrict(kPskLogCategory, "TLSPSK[%p]: destroyed", this);
  // The connection frees both memory buffers with it.
  connection_.reset();
  library_context_.reset();
}

void PSKEncryptHandler::SetUp() {
  InitOpenSSL();
  ERR_clear_error();
  library_context_.reset(SSL_CTX_new(TLS_method()));
  if (!library_context_) {
    LogMasked(kPskLogCategory, "TLSPSK[%p]: %s", this, GetOpenSSLErrors().c_str());
    return;
  }
  SSL_CTX* context = library_context_.get();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_dh_auto(context, 1);

  std::string setting;
  const TransferSettings* settings = run_context_ ? run_context_->settings().get() : nullptr;
  // The factories always hand over a run context with its settings.
  if (LOG_ASSERT(settings != nullptr)) setting = settings->Get<std::string>(kTunnelCiphers);
  const std::string ciphers = CipherList(setting).ToOpenSslList(&TlsLibraryHasCipher);
  LogMasked(kPskLogCategory, "TLSPSK[%p]: Supported ciphers: %s", this, ciphers.c_str());
  if (SSL_CTX_set_cipher_list(context, ciphers.c_str()) != 1) {
    LogMasked(kPskLogCategory, "TLSPSK[%p]: %s", this, GetOpenSSLErrors().c_str());
    library_context_.reset();
    return;
  }
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION);

  std::unique_ptr<SSL, TlsLibraryFree> connection(SSL_new(context));
  BIO* incoming = BIO_new(BIO_s_mem());
  BIO* outgoing = BIO_new(BIO_s_mem());
  if (!connection || !incoming || !outgoing) {
    BIO_free(incoming);
    BIO_free(outgoing);
    connection.reset();
    library_context_.reset();
    ERR_clear_error();
    return;
  }
  SSL_set_bio(connection.get(), incoming, outgoing);
  SSL_set_ex_data(connection.get(), 0, this);
  // The callback of the role in force; SetRole replaces it.
  SSL_set_psk_server_callback(connection.get(), &PSKEncryptHandler::ServerKeyCallback);
  connection_ = std::move(connection);
  incoming_ = incoming;
  outgoing_ = outgoing;
  initialised_ = true;
}

void PSKEncryptHandler::SetRole(int32_t role) {
  EncryptHandler::SetRole(role);
  if (!connection_) return;
  if (role == kRoleServer) {
    SSL_set_psk_client_callback(connection_.get(), nullptr);
    SSL_set_psk_server_callback(connection_.get(), &PSKEncryptHandler::ServerKeyCallback);
  } else {
    SSL_set_psk_server_callback(connection_.get(), nullptr);
    SSL_set_psk_client_callback(connection_.get(), &PSKEncryptHandler::ClientKeyCallback);
  }
}

unsigned int PSKEncryptHandler::CopyKey(std::span<const uint8_t> key, unsigned char* psk, unsigned int max_psk_len) {
  if (key.size() > max_psk_len) {
    LogMasked(kPskLogCategory, "TLSPSK: psk_key too long");
    return 0;
  }
  std::copy(key.begin(), key.end(), psk);
  return static_cast<unsigned int>(key.size());
}

unsigned int PSKEncryptHandler::ClientKeyCallback(SSL* ssl, const char* /*hint*/, char* identity,
                                                  unsigned int max_identity_len, unsigned char* psk,
                                                  unsigned int max_psk_len) {
  PSKEncryptHandler* handler = HandlerOf(ssl);
  if (!LOG_ASSERT(handler)) return 0;
  const FolderEncryptionKey& key = *handler->GetEncryptionKey();
  const std::string name = Base32Encode(key.GetKeyBytes());
  if (name.size() >= max_identity_len) {
    LogMasked(kPskLogCategory, "TLSPSK: psk_identify too long");
    return 0;
  }
  std::memcpy(identity, name.c_str(), name.size() + 1);
  // No secret (a certificate-managed or missing folder key) is no key: the
  // handshake fails rather than run with an empty one.
  const ByteVector secret = key.GetSecretBytes();
  if (secret.empty()) return 0;
  return CopyKey(secret, psk, max_psk_len);
}

unsigned int PSKEncryptHandler::ServerKeyCallback(SSL* ssl, const char* identity, unsigned char* psk,
                                                  unsigned int max_psk_len) {
  PSKEncryptHandler* handler = HandlerOf(ssl);
  if (!LOG_ASSERT(handler)) return 0;
  if (!identity) {
    LogMasked(kPskLogCategory, "TLSPSK: NULL identity from client");
    return 0;
  }
  std::shared_ptr<FolderEncryptionKey> key;
  if (const std::optional<ByteVector> share_id = Base32Decode(identity)) {
    key = FolderEncryptionKey::Create(
        *share_id, 0, [](const ByteVector& id) { return FindFolderKeyByShareId(id); });
  }
  // A folder that is not shared by a secret has no pre-shared key: it is
  // no folder of this handshake.
  ByteVector secret;
  if (key) secret = key->GetSecretBytes();
  if (secret.empty()) {
    LogMasked(kPskLogCategory, "TLSPSK: bad shareID");
    handler->SetError(VAVO_ERROR::SE_ENC_NEGOTIATION_ERROR);
    return 0;
  }
  handler->SetEncryptionKey(std::move(key));
  return CopyKey(secret, psk, max_psk_len);
}

void PSKEncryptHandler::ReportSetUpFailure(EncryptHandlerReturnPipe& pipe) {
  if (HasError()) return;
  SetErrorWithContext(VAVO_ERROR::SE_ENC_TLS_ERROR, "EncryptHandler", "TLS library set-up failed");
  pipe.TakeError();
}

bool PSKEncryptHandler::HandshakeStep(EncryptHandlerReturnPipe& pipe) {
  if (initialised_ && !established_ && !HasError()) {
    ERR_clear_error();
    SSL* ssl = connection_.get();
    const int result = GetRole() == kRoleClient ? SSL_connect(ssl) : SSL_accept(ssl);
    const int error = SSL_get_error(ssl, result);
    if (result <= 0) {
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) Abort(VAVO_ERROR::SE_ENC_TLS_ERROR, pipe);
    } else if (result == 1) {
      LogMaskedStrict(kPskLogCategory, "TLSPSK[%p]: cipher: %s, version: %s", this,
                      SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)), SSL_get_version(ssl));
      established_ = true;
    }
  }
  // Handshake records and alerts leave at once.
  Flush(pipe);
  return established_;
}

bool PSKEncryptHandler::Handshake(EncryptHandlerReturnPipe& pipe) {
  if (!initialised_) {
    ReportSetUpFailure(pipe);
    return false;
  }
  return HandshakeStep(pipe);
}

bool PSKEncryptHandler::Decrypt(std::span<const uint8_t> received, uint64_t& delivered,
                                EncryptHandlerReturnPipe& pipe) {
  delivered = 0;
  if (!initialised_) {
    ReportSetUpFailure(pipe);
    return false;
  }
  if (received.empty()) {
    Flush(pipe);
    return false;
  }
  uint64_t total = 0;
  const std::optional<int> refused = FeedCipher(incoming_, received, [&] {
    if (!HandshakeStep(pipe) || HasError()) return;
    const int error = ReadAllPlain(connection_.get(), transfer_, pipe, total);
    if (error == SSL_ERROR_SSL) {
      Abort(VAVO_ERROR::SE_ENC_TLS_ERROR, pipe);
    } else if (error == SSL_ERROR_WANT_WRITE) {
      Flush(pipe);
    }
  });
  if (refused) {
    LogMasked(kPskLogCategory, "TLSPSK[%p]: can't write to internal buffer: %d", this, *refused);
    return false;
  }
  Flush(pipe);
  delivered = total;
  return total != 0;
}

void PSKEncryptHandler::Encrypt(std::span<const uint8_t> plain, EncryptHandlerReturnPipe& pipe) {
  if (!initialised_) {
    ReportSetUpFailure(pipe);
    return;
  }
  // A failed connection sends nothing more; an empty write is no write (the
  // library would answer it as a failure).
  if (HasError() || plain.empty()) return;
  size_t offset = 0;
  while (offset < plain.size()) {
    const int result = WriteToSsl(connection_.get(), plain.subspan(offset));
    if (result < 1) {
      Abort(VAVO_ERROR::SE_ENC_TLS_ERROR, pipe);
      return;
    }
    offset += static_cast<size_t>(result);
    Flush(pipe);
  }
}

void PSKEncryptHandler::Flush(EncryptHandlerReturnPipe& pipe) {
  if (!outgoing_) return;
  if (SendAllCipher(outgoing_, transfer_, pipe).failed_read) {
    LogMasked(kPskLogCategory, "TLSPSK[%p]: flush shoud retry", this);
  }
}

void PSKEncryptHandler::Abort(VAVO_ERROR code, EncryptHandlerReturnPipe& pipe) {
  const unsigned long library_code = ERR_get_error();
  // The rest of the queue belongs to this failure too; left there it would
  // mislead the next library call on this thread.
  ERR_clear_error();
  const std::string message =
      FormatString("%S(%d)", ERR_reason_error_string(library_code), static_cast<int>(library_code));
  LogMaskedStrict(kPskLogCategory,
                  "TLSPSK[%p]: connection with a peer has been aborted, direction %d, code: %d, message: \"%s\"",
                  this, GetRole(), static_cast<int>(library_code), message.c_str());
  SetErrorWithContext(code, "EncryptHandler", message);
  // The alert the library made for the peer goes out before the owner ends
  // the connection.
  Flush(pipe);
  pipe.TakeError();
}

}  // namespace zuza
