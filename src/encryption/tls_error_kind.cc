#include "encryption/tls_error_kind.h"

namespace zuza {

namespace {

// The library's error code layout: bit 31 marks a system error, bits 23 to
// 30 name the library, bits 0 to 22 the reason.
constexpr uint32_t kSystemErrorBit = 0x80000000u;
constexpr int kLibraryShift = 23;
constexpr uint32_t kLibraryMask = 0xFF;
constexpr uint32_t kReasonMask = 0x7FFFFF;
constexpr uint32_t kSslLibrary = 20;

constexpr uint32_t kAlertCertificateRevoked = 1044;
constexpr uint32_t kAlertCertificateExpired = 1045;
constexpr uint32_t kAlertCertificateUnknown = 1046;
constexpr uint32_t kAlertNoCertificate = 1041;
constexpr uint32_t kCertificateVerifyFailed = 134;

}  // namespace

TlsErrorKind ErrorKindOfTlsError(uint32_t code) {
  if (code == 0) return TlsErrorKind::kNone;
  if ((code & kSystemErrorBit) != 0 || ((code >> kLibraryShift) & kLibraryMask) != kSslLibrary) {
    return TlsErrorKind::kOther;
  }
  switch (code & kReasonMask) {
    case kAlertCertificateExpired:
      return TlsErrorKind::kCertificateExpired;
    case kAlertCertificateRevoked:
      return TlsErrorKind::kCertificateRevoked;
    case kAlertCertificateUnknown:
      return TlsErrorKind::kCertificateUnknown;
    case kAlertNoCertificate:
      return TlsErrorKind::kNoCertificate;
    case kCertificateVerifyFailed:
      return TlsErrorKind::kVerifyFailed;
    default:
      return TlsErrorKind::kOther;
  }
}

}  // namespace zuza
