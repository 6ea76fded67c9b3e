#include "crypto/openssl_init.h"

#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "base/log.h"
#include "platform/system_files.h"

namespace zuza {

namespace {

struct TrustedCALocation {
  const char* path;
  bool is_directory;
};

constexpr TrustedCALocation kTrustedCALocations[] = {
    {"/etc/ssl/certs/ca-certificates.crt", false},
    {"/etc/pki/tls/certs/ca-bundle.crt", false},
    {"/usr/share/ssl/certs/ca-bundle.crt", false},
    {"/usr/local/share/certs/ca-root.crt", false},
    {"/etc/ssl/cert.pem", false},
    {"/etc/ssl/certs/", true},
};

}  // namespace

void InitOpenSSL() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  });
}

bool LoadTrustedCA(SSL_CTX* context) {
  for (const TrustedCALocation& location : kTrustedCALocations) {
    const std::string path = SystemFilePath(location.path);
    // The path itself: a symbolic link counts as a link, whatever it points at.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    const bool is_link = S_ISLNK(st.st_mode);
    if (!location.is_directory && (S_ISREG(st.st_mode) || is_link)) {
      SSL_CTX_load_verify_locations(context, path.c_str(), nullptr);
    } else if (S_ISDIR(st.st_mode) || is_link) {
      SSL_CTX_load_verify_locations(context, nullptr, path.c_str());
    } else {
      continue;
    }
    LogMasked(kLogEncryption, "OpenSSL: Loaded X509 trusted CA from \"%s\"", path.c_str());
    return true;
  }
  LogMasked(kLogEncryption, "OpenSSL: can't find suitable trusted CA location");
  return false;
}

}  // namespace zuza
