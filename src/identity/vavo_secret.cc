#include "identity/vavo_secret.h"

#include <string.h>

#include "base/log.h"
#include "base/number_text.h"
#include "codec/base64.h"
#include "identity/vavo_secret_v1.h"
#include "identity/vavo_secret_v2.h"
#include "identity/vavo_secret_v3.h"
#include "identity/vavo_secret_v4.h"
#include "platform/random_bytes.h"

namespace zuza {

namespace {

std::optional<std::string> GenerateText(char prefix, size_t randomBytes) {
  ByteVector bytes(randomBytes);
  if (!FillCryptoRandomBytes(bytes.data(), bytes.size())) return std::nullopt;
  std::string text = prefix + Base32Encode(bytes);
  explicit_bzero(bytes.data(), bytes.size());
  return text;
}

}  // namespace

const char* SecretTypeName(SecretType type) {
  switch (type) {
    case SecretType::kInvalid:
      return "invalid";
    case SecretType::kReadWrite:
      return "read_write";
    case SecretType::kReadOnly:
      return "read_only";
    case SecretType::kInvite:
      return "invite";
    case SecretType::kEncryption:
      return "encryption";
  }
  LOG_ASSERT(false);
  return "invalid";
}

std::string FormatShortKeyId(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  if (n < 2) return "0000";
  return HexEncodeUpper(bytes.subspan(n - 2));
}

VavoSecret::~VavoSecret() {
  Wipe(text_);
  Wipe(seed_);
  Wipe(readOnlyKey_);
}

std::shared_ptr<VavoSecret> VavoSecret::Create(std::string_view text) {
  std::shared_ptr<VavoSecret> secret = std::make_shared<VavoSecret_v4>(text);
  if (!secret->IsValid()) secret = std::make_shared<VavoSecret_v3>(text);
  if (!secret->IsValid()) secret = std::make_shared<VavoSecret_v2>(text);
  if (!secret->IsValid()) secret = std::make_shared<VavoSecret_v1>(text);
  if (secret->IsValid()) return secret;
  // Only the first character: a mistyped secret is still nearly a secret.
  const std::string magic(text.substr(0, 1));
  LogLine("Unable to create secret with magic %s of len %d", magic.c_str(), static_cast<int>(text.size()));
  return nullptr;
}

std::optional<std::string> VavoSecret::GenerateReadWrite() {
  return GenerateText('A', 20);
}
std::optional<std::string> VavoSecret::GenerateWithPrefixD() {
  return GenerateText('D', 20);
}
std::optional<std::string> VavoSecret::GenerateWithPrefixG() {
  return GenerateText('G', 32);
}
std::optional<std::string> VavoSecret::GenerateWithPrefixM() {
  return GenerateText('M', 20);
}
std::optional<std::string> VavoSecret::GenerateWithPrefixC() {
  return GenerateText('C', 20);
}

std::unique_ptr<BaseHash> VavoSecret::NewSha1Hasher() const {
  return CreateSha1Hash();
}

std::unique_ptr<BaseHash> VavoSecret::NewFolderHasher() const {
  return CreateSha1Hash();
}

bool VavoSecret::IsMasterSecret() const {
  return IsReadWrite() && text_.size() == 33 && text_[0] == 'M';
}

std::string VavoSecret::GetText() const {
  if (suffix_.empty()) return text_;
  return text_ + "@" + suffix_;
}

std::string VavoSecret::GetReadOnlyText() const {
  std::string text = FormatReadOnly();
  if (!suffix_.empty()) text += "@" + suffix_;
  return text;
}

bool VavoSecret::MakeReadOnly() {
  return LOG_ASSERT(false);
}

bool VavoSecret::ReplaceFrom(const VavoSecret*) {
  return LOG_ASSERT(false);
}

void VavoSecret::SetText(std::string_view input) {
  suffix_.clear();
  const size_t at = input.find('@');
  text_ = std::string(input.substr(0, at));
  if (at == std::string_view::npos) return;
  const std::string_view suffix = input.substr(at + 1);
  suffix_ = std::string(suffix.substr(0, suffix.find('\0')));
}

ByteVector VavoSecret::DecodeBase32(std::string_view text) {
  return Base32Decode(text).value_or(ByteVector());
}

void VavoSecret::Wipe(ByteVector& bytes) {
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  bytes.clear();
}

void VavoSecret::Wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace zuza
