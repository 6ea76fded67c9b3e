#include "http/webui_credentials.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <memory>
#include <optional>
#include <string>

#include "base/bytevector.h"
#include "base/log.h"
#include "base/no_destructor.h"
#include "base/number_text.h"
#include "crypto/hash.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"
#include "platform/random_bytes.h"
#include "settings/settings_file.h"

namespace zuza {

namespace {

constexpr size_t kSha256Bytes = 32;
constexpr size_t kVerifiedKeyBytes = 32;

// The password crypt accepted last, as a digest keyed with a random key of
// this process and bound to the hash it was checked against; empty when
// none. Network mutex.
struct VerifiedPassword {
  ByteVector key;
  ByteVector digest;
};

// Made once and kept until exit on purpose.
VerifiedPassword& Verified() {
  static NoDestructor<VerifiedPassword> verified;
  return *verified;
}

std::optional<ByteVector> KeyedDigest(const std::string& hash, std::string_view password) {
  VerifiedPassword& verified = Verified();
  if (verified.key.empty()) {
    ByteVector key(kVerifiedKeyBytes);
    if (!FillCryptoRandomBytes(key.data(), key.size())) return std::nullopt;
    verified.key = std::move(key);
  }
  HMAC256 mac(verified.key);
  mac.Update(hash.data(), hash.size() + 1);  // with its NUL, so the two parts cannot run together
  mac.Update(password.data(), password.size());
  return mac.Final();
}

bool SameBytes(const ByteVector& a, const ByteVector& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool CheckCryptHash(const std::string& hash, std::string_view password) {
  // crypt reads a C string: a password with a NUL would be checked cut short.
  if (password.find('\0') != std::string_view::npos) return false;
  VerifiedPassword& verified = Verified();
  const std::optional<ByteVector> digest = KeyedDigest(hash, password);
  if (digest && !verified.digest.empty() && SameBytes(*digest, verified.digest)) return true;
  auto data = std::make_unique<crypt_data>();
  const char* output = crypt_r(std::string(password).c_str(), hash.c_str(), data.get());
  if (!output || output[0] == '*' || !SameSecret(output, hash)) return false;
  if (digest) verified.digest = *digest;
  return true;
}

bool CheckUnifiedHash(const WebUIListenerConfig& config, std::string_view password) {
  const std::string& hex = config.password_hash_unified;
  uint8_t expected[kSha256Bytes];
  if (hex.size() != 2 * kSha256Bytes || !HexDecode(expected, hex.c_str(), hex.size(), true)) {
    LogLine("Incorrect HEX string in 'password_hash_unified'!");
    return false;
  }
  Sha2 sha256;
  sha256.Update(config.password_hash_salt_unified.data(), config.password_hash_salt_unified.size());
  sha256.Update(password.data(), password.size());
  const ByteVector digest = sha256.Final();
  return digest.size() == kSha256Bytes && CRYPTO_memcmp(digest.data(), expected, kSha256Bytes) == 0;
}

bool CheckStoredDigest(const ByteVector& stored, std::string_view password) {
  const std::optional<std::string> salt = g_webui_settings.salt.Get();
  Sha1 sha1;
  if (salt) sha1.Update(salt->data(), salt->size());
  sha1.Update(password.data(), password.size());
  return SameBytes(sha1.Final(), stored);
}

}  // namespace

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool CheckWebuiPassword(std::string_view password) {
  NetworkLockGuard lock;
  const WebUIListenerConfig config = GetWebUIListenerConfig();
  if (!config.password_hash.empty()) return CheckCryptHash(config.password_hash, password);
  if (!config.password_hash_unified.empty()) return CheckUnifiedHash(config, password);
  const ByteVector stored = g_webui_settings.hashword.Get();
  if (!stored.empty()) return CheckStoredDigest(stored, password);
  return password.empty();
}

bool WebuiPasswordConfigured() {
  NetworkLockGuard lock;
  const WebUIListenerConfig config = GetWebUIListenerConfig();
  return !config.password_hash.empty() || !config.password_hash_unified.empty() ||
         !g_webui_settings.hashword.Get().empty();
}

VAVO_ERROR SetWebuiCredentials(std::string_view login, std::string_view old_password,
                               std::string_view new_password) {
  NetworkLockGuard lock;
  const bool allow_empty = GetWebUIAllowEmptyPassword();
  if (login.empty() && !new_password.empty()) return VAVO_ERROR::SE_WU_MISSING_USERNAME;
  if (new_password.empty() && !allow_empty) return VAVO_ERROR::SE_WU_PASSWORD_EMPTY;
  if (!CheckWebuiPassword(old_password)) return VAVO_ERROR::SE_WU_PASSWORD_MISMATCH;
  // Hashed first: a failed random source must leave everything as it was.
  if (!HashWebuiPassword(std::string(new_password).c_str())) return VAVO_ERROR::SE_UNKNOWN_ERROR;
  g_webui_settings.username.Set(std::string(login));
  if (new_password.empty()) g_webui_settings.hashword.Set(ByteVector());
  Verified().digest.clear();
  // Before the file has been read a save would replace it with defaults.
  if (AreSettingsLoaded()) SaveSettings();
  return VAVO_ERROR::SE_NO_ERROR;
}

}  // namespace zuza
