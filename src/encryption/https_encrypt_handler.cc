#include "encryption/https_encrypt_handler.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "base/log.h"
#include "crypto/openssl_init.h"
#include "crypto/openssl_ptr.h"
#include "encryption/encrypt_handler_return_pipe.h"
#include "encryption/ssl_stream_io.h"
#include "encryption/https_certificate.h"
#include "platform/random_bytes.h"

namespace zuza {

namespace {

constexpr uint32_t kHttpsLog = 0x1000;
constexpr int kBuiltInKeyBits = 2048;
constexpr int kBuiltInDays = 365;
constexpr int kLibrarySsl = ERR_LIB_SSL;

// The library context every HTTPS connection of the process shares; made on
// first use and kept until the process ends. Null when its making failed,
// which is not retried.
SSL_CTX* g_context = nullptr;
std::once_flag g_context_once;

// The built-in certificate and its unencrypted private key as one PEM text,
// certificate first; made on first need, kept for the process's life.
std::mutex g_builtin_mutex;
std::string g_builtin_pem;  // guarded by g_builtin_mutex

void MakeContext() {
  InitOpenSSL();
  SSL_CTX* context = SSL_CTX_new_ex(nullptr, nullptr, TLS_method());
  if (!context) {
    LogMasked(kHttpsLog, "HTTPS: Can't initialize OpenSSL context: %S", ERR_reason_error_string(ERR_get_error()));
    ERR_clear_error();
    return;
  }
  LoadTrustedCA(context);
  SSL_CTX_set_options(context, SSL_OP_NO_SSLv3);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
  const int32_t id_context = 1;
  SSL_CTX_set_session_id_context(context, reinterpret_cast<const unsigned char*>(&id_context), sizeof id_context);
  g_context = context;
}

SSL_CTX* SharedContext() {
  std::call_once(g_context_once, MakeContext);
  return g_context;
}

// Every read from the library lands here. One per thread, so handlers that
// happen to run on different threads never share it.
std::span<uint8_t> Scratch() {
  thread_local std::vector<uint8_t> scratch(HTTPSEncryptHandler::kScratchSize);
  return scratch;
}

// The PEM text of the built-in certificate, made when the process has none
// yet; empty when making it failed (a later call tries again).
std::string BuiltInPem() {
  std::lock_guard lock(g_builtin_mutex);
  if (!g_builtin_pem.empty()) return g_builtin_pem;
  int32_t serial = 0;
  if (ReadRandomBytes(&serial, sizeof serial) != sizeof serial) serial = static_cast<int32_t>(std::rand());
  const std::optional<HttpsCertificate> made = MakeHttpsCertificate(kBuiltInKeyBits, serial, kBuiltInDays);
  if (!made) return {};
  OpenSSLPtr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), made->certificate.get()) != 1 ||
      PEM_write_bio_PrivateKey(bio.get(), made->key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    ERR_clear_error();
    return {};
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  if (length <= 0 || !data) return {};
  g_builtin_pem.assign(data, static_cast<size_t>(length));
  return g_builtin_pem;
}

}  // namespace

HTTPSEncryptHandler::HTTPSEncryptHandler(std::string certificate_path, std::string private_key_path)
    : certificate_path_(std::move(certificate_path)), private_key_path_(std::move(private_key_path)) {
  SSL_CTX* context = SharedContext();
  if (!context) return;
  std::unique_ptr<SSL, TlsLibraryFree> session(SSL_new(context));
  OpenSSLPtr<BIO> incoming(BIO_new(BIO_s_mem()));
  OpenSSLPtr<BIO> outgoing(BIO_new(BIO_s_mem()));
  if (!session || !incoming || !outgoing) {
    ERR_clear_error();
    LogMasked(kHttpsLog, "HTTPS: OpensslEncryptHandler error in constructor");
    return;
  }
  incoming_ = incoming.release();
  outgoing_ = outgoing.release();
  SSL_set_bio(session.get(), incoming_, outgoing_);
  session_ = std::move(session);
}

// The session frees both memory buffers.
HTTPSEncryptHandler::~HTTPSEncryptHandler() = default;

void HTTPSEncryptHandler::Fail(EncryptHandlerReturnPipe& pipe) {
  SetError(VAVO_ERROR::SE_ENC_UNKNOWN_ERROR);
  pipe.TakeError();
}

void HTTPSEncryptHandler::Drain(EncryptHandlerReturnPipe& pipe) {
  if (!outgoing_) return;
  if (const std::optional<int> failed = SendAllCipher(outgoing_, Scratch(), pipe).failed_read) {
    LogMasked(kHttpsLog, "HTTPS: OpensslEncryptHandler::encrypt (2) error %d", *failed);
  }
}

void HTTPSEncryptHandler::Encrypt(std::span<const uint8_t> plain, EncryptHandlerReturnPipe& pipe) {
  if (!session_) {
    LogMasked(kHttpsLog, "HTTPS: Can't encrypt without ssl member");
    Fail(pipe);
    return;
  }
  // A failed connection sends nothing more: a dropped chunk would leave a
  // hole in the response.
  if (HasError()) return;
  size_t offset = 0;
  while (offset < plain.size()) {
    const int written = WriteToSsl(session_.get(), plain.subspan(offset));
    if (written <= 0) {
      LogMasked(kHttpsLog, "HTTPS: encrypt error %d", written);
      ERR_clear_error();
      Fail(pipe);
      return;
    }
    offset += static_cast<size_t>(written);
  }
  Drain(pipe);
}

bool HTTPSEncryptHandler::Decrypt(std::span<const uint8_t> received, uint64_t& delivered,
                                  EncryptHandlerReturnPipe& pipe) {
  delivered = 0;
  if (!session_ || !incoming_) {
    // Bytes of a TLS connection handed on unread would reach the web server
    // as a request.
    Fail(pipe);
    return false;
  }
  if (received.empty()) {
    Drain(pipe);
    return true;
  }
  if (const std::optional<int> refused = FeedCipher(incoming_, received, [] {})) {
    LogMasked(kHttpsLog, "HTTPS: HTTPSEncryptHandler::decrypt error %d", *refused);
    Fail(pipe);
    return false;
  }
  uint64_t total = 0;
  if (Handshake(pipe)) {
    const std::span<uint8_t> scratch = Scratch();
    for (;;) {
      ERR_clear_error();
      const int read = SSL_read(session_.get(), scratch.data(), static_cast<int>(scratch.size()));
      if (read <= 0) break;
      pipe.DeliverPlain(std::span<const uint8_t>(scratch.data(), static_cast<size_t>(read)));
      total += static_cast<uint64_t>(read);
      Drain(pipe);
    }
    ERR_clear_error();
    Drain(pipe);
  }
  Drain(pipe);
  delivered = total;
  return true;
}

bool HTTPSEncryptHandler::Handshake(EncryptHandlerReturnPipe& pipe) {
  if (!g_context || !session_ || !incoming_ || !outgoing_) return false;
  if (HasError()) return false;
  if (SSL_is_init_finished(session_.get())) return true;
  if (!InstallCertificate()) {
    ERR_clear_error();
    LogMasked(kHttpsLog, "HTTPS: failed to load certificate");
    return false;
  }
  // SSL_get_error reads the thread's error queue: only this step may be in it.
  ERR_clear_error();
  const int result = SSL_accept(session_.get());
  // The last flight (and, under TLS 1.3, the session tickets) leaves with
  // this step, whoever called it.
  Drain(pipe);
  if (result == 1) return true;
  if (SSL_get_error(session_.get(), result) == SSL_ERROR_SSL) ReportAbort(pipe);
  ERR_clear_error();
  return false;
}

bool HTTPSEncryptHandler::InstallCertificate() {
  if (certificate_path_.empty() && private_key_path_.empty()) return InstallBuiltInCertificate();
  if (certificate_path_.empty() || private_key_path_.empty()) {
    LogMasked(kHttpsLog, "HTTPS: ssl_certificate or ssl_private_key not set");
    return false;
  }
  if (SSL_use_certificate_file(session_.get(), certificate_path_.c_str(), SSL_FILETYPE_PEM) != 1) {
    LogMasked(kHttpsLog, "HTTPS: failed to load certificate from file");
    return false;
  }
  if (SSL_use_PrivateKey_file(session_.get(), private_key_path_.c_str(), SSL_FILETYPE_PEM) != 1) {
    LogMasked(kHttpsLog, "HTTPS: failed to load private key from file");
    return false;
  }
  return true;
}

bool HTTPSEncryptHandler::InstallBuiltInCertificate() {
  const std::string pem = BuiltInPem();
  if (pem.empty()) return false;
  OpenSSLPtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return false;
  UniqueX509 certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  UniqueEvpPkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  return certificate && key && SSL_use_PrivateKey(session_.get(), key.get()) == 1 &&
         SSL_use_certificate(session_.get(), certificate.get()) == 1;
}

VAVO_ERROR HTTPSEncryptHandler::ErrorOfAbortCode(unsigned long code) {
  if (code == 0 || ERR_SYSTEM_ERROR(code) || ERR_GET_LIB(code) != kLibrarySsl) return VAVO_ERROR::SE_NO_ERROR;
  switch (ERR_GET_REASON(code)) {
    case SSL_R_CERTIFICATE_VERIFY_FAILED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
      return VAVO_ERROR::SE_ENC_PEER_VERIFY_ERROR;
    default:
      return VAVO_ERROR::SE_ENC_UNKNOWN_ERROR;
  }
}

void HTTPSEncryptHandler::ReportAbort(EncryptHandlerReturnPipe& pipe) {
  const unsigned long code = ERR_get_error();
  if (code == 0) return;
  LogMasked(kHttpsLog, "HTTPS: connection [%S] has been aborted - code: %d, reason: \"%S\"", "server",
            static_cast<int32_t>(static_cast<uint32_t>(code)), ERR_reason_error_string(code));
  const VAVO_ERROR error = ErrorOfAbortCode(code);
  if (error == VAVO_ERROR::SE_NO_ERROR) return;
  SetError(error);
  pipe.TakeError();
}

}  // namespace zuza
