#include "support/tls_test_certificates.h"

#include <array>
#include <cstdlib>
#include <mutex>

#include "base/bytevector.h"
#include "crypto/rsa_key.h"

namespace zuza {

std::shared_ptr<X509VavoCertificate> TestServerCertificate(int index) {
  static std::mutex mutex;
  static std::array<std::shared_ptr<X509VavoCertificate>, kTestServerCount> made;
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<X509VavoCertificate>& certificate = made.at(static_cast<size_t>(index));
  if (!certificate) {
    const UniqueEvpPkey pair = GenerateRSAKeyPair();
    const ByteVector id(20, static_cast<uint8_t>(0x40 + index));
    if (pair) {
      certificate = X509VavoCertificate::CreateSelfSigned(RSAPrivateKey::FromKeyPair(pair.get()),
                                                          RSAPublicKey::FromKeyPair(pair.get()), id,
                                                          static_cast<uint64_t>(100 + index));
    }
    if (!certificate || !certificate->GetPrivateKey()) std::abort();
  }
  return certificate;
}

}  // namespace zuza
