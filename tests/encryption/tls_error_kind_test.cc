#include "encryption/tls_error_kind.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdint>

#include "encryption/tls_connection_ctx.h"

namespace zuza {

namespace {

uint32_t SslCode(int reason) { return static_cast<uint32_t>(ERR_PACK(ERR_LIB_SSL, 0, reason)); }

TEST(TlsErrorKind, KindOfEachLibraryCode) {
  struct Case {
    const char* name;
    uint32_t code;
    TlsErrorKind kind;
  };
  const Case cases[] = {
      {"no error", 0, TlsErrorKind::kNone},
      {"alert certificate expired", SslCode(1045), TlsErrorKind::kCertificateExpired},
      {"alert certificate revoked", SslCode(1044), TlsErrorKind::kCertificateRevoked},
      {"alert certificate unknown", SslCode(1046), TlsErrorKind::kCertificateUnknown},
      {"alert no certificate", SslCode(1041), TlsErrorKind::kNoCertificate},
      {"certificate verify failed", SslCode(134), TlsErrorKind::kVerifyFailed},
      {"the library's own constants", SslCode(SSL_R_CERTIFICATE_VERIFY_FAILED), TlsErrorKind::kVerifyFailed},
      {"alert unknown ca", SslCode(1048), TlsErrorKind::kOther},
      {"another SSL reason", SslCode(SSL_R_UNSUPPORTED_PROTOCOL), TlsErrorKind::kOther},
      {"reason 1045 of another library", static_cast<uint32_t>(ERR_PACK(ERR_LIB_X509, 0, 1045)),
       TlsErrorKind::kOther},
      {"a system error", 0x80000000u | 104u, TlsErrorKind::kOther},
      {"top bit over an SSL reason", 0x80000000u | SslCode(134), TlsErrorKind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorKindOfTlsError(c.code), c.kind);
  }
}

TEST(TlsErrorKind, EncryptErrorNames) {
  struct Case {
    int ssl_error;
    const char* name;
  };
  const Case cases[] = {
      {SSL_ERROR_WANT_READ, "WANT_READ"},     {SSL_ERROR_WANT_WRITE, "WANT_WRITE"},
      {SSL_ERROR_WANT_CONNECT, "WANT_WRITE"}, {SSL_ERROR_WANT_ACCEPT, "WANT_ACCEPT"},
      {SSL_ERROR_SSL, "UNKNOWN"},             {SSL_ERROR_SYSCALL, "UNKNOWN"},
      {SSL_ERROR_ZERO_RETURN, "UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssl_error);
    EXPECT_STREQ(TLSConnectionCtx::SslErrorName(c.ssl_error), c.name);
  }
}

}  // namespace

}  // namespace zuza
