#include "crypto/openssl_command.h"

#include <optional>

#include "platform/whole_file.h"

namespace zuza {

ProgramRun RunOpenSSL(const std::string& directory, const std::vector<std::string>& arguments) {
  return RunProgram("/usr/bin/openssl", arguments, directory);
}

std::string WriteBytes(const TempDir& dir, const std::string& relative, std::span<const uint8_t> bytes) {
  return dir.WriteFile(relative, std::string(bytes.begin(), bytes.end()));
}

ByteVector ReadBytes(const std::string& path) {
  return ReadWholeFile(path.c_str(), kNoSizeCap).value_or(ByteVector());
}

std::string WriteCertificatePem(const TempDir& dir, const std::string& name, std::span<const uint8_t> der) {
  WriteBytes(dir, name + ".der", der);
  const ProgramRun run =
      RunOpenSSL(dir.path(), {"x509", "-inform", "DER", "-in", name + ".der", "-out", name + ".pem"});
  return run.status == 0 ? dir.Path(name + ".pem") : "";
}

}  // namespace zuza
