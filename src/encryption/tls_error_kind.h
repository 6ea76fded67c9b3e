#pragma once
// TlsErrorKind: what a TLS connection context records when its connection
// fails, read from the TLS library's error code. The certificate handlers
// turn it into the connection's error code.

#include <cstdint>

namespace zuza {

enum class TlsErrorKind : int32_t {
  kNone = 0,
  kCertificateExpired = 1,  // the peer sent the alert certificate_expired
  kCertificateRevoked = 2,  // the peer sent the alert certificate_revoked
  kCertificateUnknown = 3,  // the peer sent the alert certificate_unknown
  kNoCertificate = 4,       // the peer sent the alert no_certificate
  kVerifyFailed = 5,        // this side's verification of the peer failed
  kOther = 6,               // anything else, failures without a library code included
};

// The kind of a library error code: 0 gives kNone; a code of the SSL library
// (library 20, top bit clear) with one of the reasons above gives its kind;
// every other code (a system error, another library, another reason) kOther.
TlsErrorKind ErrorKindOfTlsError(uint32_t code);

}  // namespace zuza
