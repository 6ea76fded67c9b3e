#include "support/tls_test_certificates.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "base/bytevector.h"
#include "crypto/rsa_key.h"
#include "support/run_program.h"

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

std::optional<std::string> WriteCaAndServerFiles(const std::string& directory, const std::string& dns_name) {
  std::ofstream(directory + "/ext.cnf") << "subjectAltName=DNS:" << dns_name << "\n";
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
       "/CN=Test CA"},
      {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
       "/CN=" + dns_name},
      {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "7", "-days", "2",
       "-out", "server.pem", "-extfile", "ext.cnf"},
  };
  for (const std::vector<std::string>& step : steps) {
    const ProgramRun run = RunProgram("/usr/bin/openssl", step, directory);
    if (run.status != 0) return "openssl " + step[0] + ": " + run.errors;
  }
  return std::nullopt;
}

}  // namespace zuza
