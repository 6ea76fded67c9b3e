#include "encryption/tls_connection_ctx.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <optional>
#include <utility>

#include "base/bytevector.h"
#include "base/log.h"
#include "base/strfmt.h"
#include "crypto/openssl_init.h"
#include "crypto/openssl_ptr.h"
#include "crypto/rsa_key.h"
#include "crypto/x509.h"
#include "encryption/encrypt_handler_return_pipe.h"
#include "encryption/ssl_stream_io.h"

namespace zuza {

namespace {

constexpr int kVerifyDepth = 9;
constexpr long kSessionTimeoutSeconds = 36000;

}  // namespace

void TlsLibraryFree::operator()(SSL* connection) const { SSL_free(connection); }
void TlsLibraryFree::operator()(SSL_CTX* context) const { SSL_CTX_free(context); }

TLSConnectionCtx::TLSConnectionCtx(Listener* listener)
    : BaseTLSConnectionCtx(listener), transfer_(kTransferBufferSize) {}

TLSConnectionCtx::~TLSConnectionCtx() { ReleaseLibraryObjects(); }

bool TLSConnectionCtx::Init() { return InitContext(nullptr); }

void TLSConnectionCtx::ReleaseLibraryObjects() {
  // The connection frees both memory buffers; the library context frees
  // its trust store.
  connection_.reset();
  incoming_ = nullptr;
  outgoing_ = nullptr;
  library_context_.reset();
  initialised_ = false;
}

bool TLSConnectionCtx::InitContext(VerifyCallback verify) {
  if (initialised_) return true;
  InitOpenSSL();
  library_context_.reset(SSL_CTX_new(TLS_method()));
  if (!library_context_) {
    LogMasked(kLogEncryption, "TLS: can't initialize OpenSSL context: %s", GetOpenSSLErrors().c_str());
    return false;
  }
  SSL_CTX* context = library_context_.get();
  SSL_CTX_set_options(context, SSL_OP_NO_SSLv3);
  if (SSL_CTX_set_cipher_list(context, kCipherList) != 1) {
    ReleaseLibraryObjects();
    LogMasked(kLogEncryption, "TLS: %s", GetOpenSSLErrors().c_str());
    return false;
  }
  if (ca_) {
    OpenSSLPtr<X509_STORE> store(X509_STORE_new());
    const UniqueX509 ca = ca_->GetX509();
    if (!store || !ca || X509_STORE_add_cert(store.get(), ca.get()) != 1) {
      ReleaseLibraryObjects();
      LogMasked(kLogEncryption, "TLS: %s", GetOpenSSLErrors().c_str());
      return false;
    }
    SSL_CTX_set_cert_store(context, store.release());
    const ByteVector fingerprint = ca_->GetFingerprint();
    LogMaskedStrict(kLogEncryption, "TLS: CA [ID: %O] will be ussed, fingerprint: %O", &ca_->GetSubjectId(),
                    &fingerprint);
  }
  SSL_CTX_set_verify_depth(context, kVerifyDepth);
  SSL_CTX_set_timeout(context, kSessionTimeoutSeconds);
  if (verify_peer_) {
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE,
                       nullptr);
    if (verify) SSL_CTX_set_cert_verify_callback(context, verify, this);
  } else {
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  }
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION);

  if (own_) {
    const ByteVector fingerprint = own_->GetFingerprint();
    LogMaskedStrict(kLogEncryption, "TLS: access certificate [ID: %O, fingerprint: %O] will be ussed",
                    &own_->GetSubjectId(), &fingerprint);
    for (const std::shared_ptr<X509VavoCertificate>& unit : chain_) {
      if (!unit) continue;
      const ByteVector unit_fingerprint = unit->GetFingerprint();
      LogMaskedStrict(kLogEncryption, "TLS: unit [ID: %O] will be ussed, fingerprint: %O",
                      &unit->GetSubjectId(), &unit_fingerprint);
      UniqueX509 copy = unit->GetX509();
      // The library context takes the copy over only when it succeeds.
      if (copy && SSL_CTX_add_extra_chain_cert(context, copy.get()) == 1) copy.release();
    }
    // A certificate without a usable private key cannot be presented: the
    // context is not set up, as when the library refuses the key.
    const std::shared_ptr<RSAPrivateKey> private_key = own_->GetPrivateKey();
    const UniqueEvpPkey key = private_key && private_key->IsValid() ? private_key->GetKey() : nullptr;
    if (!key || SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
      const std::string errors = GetOpenSSLErrors();
      ReleaseLibraryObjects();
      LogMasked(kLogEncryption, "TLS: use RSA private key error: \"%s\"", errors.c_str());
      LogAssertFailed(__FILE__, __LINE__);
      return false;
    }
    const UniqueX509 certificate = own_->GetX509();
    // The library drops a key that does not match the certificate without
    // failing; the check makes that a refused certificate.
    if (!certificate || SSL_CTX_use_certificate(context, certificate.get()) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
      const std::string errors = GetOpenSSLErrors();
      ReleaseLibraryObjects();
      LogMasked(kLogEncryption, "TLS: use certificate error: \"%s\"", errors.c_str());
      LogAssertFailed(__FILE__, __LINE__);
      return false;
    }
  }

  if (!ConfigureLibraryContext(context)) {
    ReleaseLibraryObjects();
    return false;
  }

  connection_.reset(SSL_new(context));
  OpenSSLPtr<BIO> incoming(BIO_new(BIO_s_mem()));
  OpenSSLPtr<BIO> outgoing(BIO_new(BIO_s_mem()));
  if (!connection_ || !incoming || !outgoing) {
    ReleaseLibraryObjects();
    LogMasked(kLogEncryption, "TLS: error during initialization");
    LogAssertFailed(__FILE__, __LINE__);
    return false;
  }
  incoming_ = incoming.release();
  outgoing_ = outgoing.release();
  SSL_set_bio(connection_.get(), incoming_, outgoing_);
  initialised_ = true;
  return true;
}

void TLSConnectionCtx::SetHostName(std::string_view name) {
  if (!initialised_ || name.empty()) return;
  const std::string host(name);
  SSL_set_tlsext_host_name(connection_.get(), host.c_str());
}

bool TLSConnectionCtx::Handshake(EncryptHandlerReturnPipe& pipe) {
  if (IsEstablished()) return true;
  return HandshakeStep(pipe);
}

bool TLSConnectionCtx::HandshakeStep(EncryptHandlerReturnPipe& pipe) {
  bool now_established = false;
  if (initialised_ && !established_ && error_kind_ == TlsErrorKind::kNone) {
    SSL* connection = connection_.get();
    // SSL_get_error reads the thread's error queue: only this call may be in it.
    ERR_clear_error();
    int result = 0;
    if (direction_ == kDirectionOutgoing) {
      result = SSL_connect(connection);
    } else if (direction_ == kDirectionIncoming) {
      result = SSL_accept(connection);
    }
    const int error = SSL_get_error(connection, result);
    if (result <= 0 && error != SSL_ERROR_WANT_READ) {
      if (error != SSL_ERROR_WANT_WRITE) Abort(pipe);
    } else if (result == 1) {
      if (verify_peer_ && !FetchPeerCertificate()) {
        Abort(pipe);
      } else {
        LogMaskedStrict(kLogEncryption, "TLS[%p]: cipher: %s, version: %s", static_cast<void*>(this),
                        GetCipherName().c_str(), GetProtocolVersion().c_str());
        established_ = true;
        now_established = true;
        if (listener_) listener_->OnEstablished(pipe);
      }
    }
  }
  // Alerts, handshake records and what the listener wrote leave at once.
  Flush(pipe);
  return now_established;
}

bool TLSConnectionCtx::Input(std::span<const uint8_t> received, uint64_t& delivered,
                             EncryptHandlerReturnPipe& pipe) {
  delivered = 0;
  if (!initialised_) return false;
  if (received.empty() || error_kind_ != TlsErrorKind::kNone) {
    Flush(pipe);
    return false;
  }
  uint64_t total = 0;
  const std::optional<int> refused = FeedCipher(incoming_, received, [&] {
    if (Handshake(pipe)) ReadPlain(pipe, total);
  });
  if (refused) {
    LogMasked(kLogEncryption, "TLS[%p]: can't write to internal buffer: %d", static_cast<void*>(this), *refused);
    // What was decrypted before the refusal has been delivered.
    delivered = total;
    return total != 0;
  }
  Flush(pipe);
  delivered = total;
  return total != 0;
}

void TLSConnectionCtx::ReadPlain(EncryptHandlerReturnPipe& pipe, uint64_t& total) {
  if (error_kind_ != TlsErrorKind::kNone) return;
  const int error = ReadAllPlain(connection_.get(), transfer_, pipe, total);
  if (error == SSL_ERROR_SSL) {
    Abort(pipe);
  } else if (error == SSL_ERROR_WANT_WRITE) {
    Flush(pipe);
  }
}

void TLSConnectionCtx::Write(std::span<const uint8_t> plain, EncryptHandlerReturnPipe& pipe) {
  // A failed connection has told its owner already; nothing more goes out.
  if (plain.empty() || error_kind_ != TlsErrorKind::kNone) return;
  if (!LOG_ASSERT(IsEstablished())) {
    Fail(TlsErrorKind::kOther, "write before the handshake completed", pipe);
    return;
  }
  SSL* connection = connection_.get();
  size_t offset = 0;
  while (offset < plain.size()) {
    const int result = WriteToSsl(connection, plain.subspan(offset));
    if (result <= 0) {
      const char* name = SslErrorName(SSL_get_error(connection, result));
      LogMasked(kLogEncryption, "TLS[%p]: encrypt error: \"%s\"", static_cast<void*>(this), name);
      // Dropping the bytes would leave a hole in the stream.
      const unsigned long code = ERR_get_error();
      const char* reason = ERR_reason_error_string(code);
      Fail(TlsErrorKind::kOther,
           FormatString("%S(%d)", reason ? reason : name, static_cast<int32_t>(static_cast<uint32_t>(code))), pipe);
      return;
    }
    offset += static_cast<size_t>(result);
    Flush(pipe);
  }
}

uint64_t TLSConnectionCtx::Shutdown(EncryptHandlerReturnPipe& pipe) {
  if (!initialised_) return 0;
  if (established_ && error_kind_ == TlsErrorKind::kNone) {
    ERR_clear_error();
    SSL_shutdown(connection_.get());
    ERR_clear_error();
  }
  return Flush(pipe);
}

uint64_t TLSConnectionCtx::Flush(EncryptHandlerReturnPipe& pipe) {
  if (!outgoing_) return 0;
  const CipherSent sent = SendAllCipher(outgoing_, transfer_, pipe);
  if (sent.failed_read) LogMasked(kLogEncryption, "TLS[%p]: flush shoud retry", static_cast<void*>(this));
  return sent.bytes;
}

void TLSConnectionCtx::Abort(EncryptHandlerReturnPipe& pipe) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  const std::string message =
      FormatString("%S(%d)", ERR_reason_error_string(code), static_cast<int32_t>(static_cast<uint32_t>(code)));
  LogMaskedStrict(kLogEncryption,
                  "TLS: connection with a peer has been aborted, direction %d, code: %d, message: \"%s\"",
                  direction_, static_cast<int32_t>(static_cast<uint32_t>(code)), message.c_str());
  // A failure the library left no code for is still a failure.
  const TlsErrorKind kind = code == 0 ? TlsErrorKind::kOther : ErrorKindOfTlsError(static_cast<uint32_t>(code));
  Fail(kind, message, pipe);
}

void TLSConnectionCtx::Fail(TlsErrorKind kind, std::string message, EncryptHandlerReturnPipe& pipe) {
  error_kind_ = kind;
  error_message_ = std::move(message);
  // The alert that tells the peer why goes out before the owner ends the
  // connection.
  Flush(pipe);
  pipe.TakeError();
}

bool TLSConnectionCtx::FetchPeerCertificate() {
  if (!initialised_) return false;
  if (peer_certificate_) return true;
  UniqueX509 certificate(SSL_get1_peer_certificate(connection_.get()));
  if (!certificate) {
    LogMasked(kLogEncryption, "TLS: can't fetch peer certificate: \"%s\"", GetOpenSSLErrors().c_str());
    return false;
  }
  peer_certificate_ = std::make_shared<X509VavoCertificate>(std::move(certificate));
  const ByteVector fingerprint = peer_certificate_->GetFingerprint();
  LogMaskedStrict(
      kLogEncryption,
      "TLS[%p]: certificate has been received, cert ID: \"%O\", IssuerID: \"%O\", fingerprint: \"%O\"",
      static_cast<void*>(this), &peer_certificate_->GetSubjectId(), &peer_certificate_->GetIssuerId(),
      &fingerprint);
  return true;
}

std::string TLSConnectionCtx::GetCipherName() const {
  if (!connection_) return {};
  const char* name = SSL_CIPHER_get_name(SSL_get_current_cipher(connection_.get()));
  return name ? name : "";
}

std::string TLSConnectionCtx::GetProtocolVersion() const {
  if (!connection_) return {};
  const char* version = SSL_get_version(connection_.get());
  return version ? version : "";
}

const char* TLSConnectionCtx::SslErrorName(int ssl_error) {
  switch (ssl_error) {
    case SSL_ERROR_WANT_READ:
      return "WANT_READ";
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_WANT_CONNECT:
      return "WANT_WRITE";
    case SSL_ERROR_WANT_ACCEPT:
      return "WANT_ACCEPT";
    default:
      return "UNKNOWN";
  }
}

}  // namespace zuza
