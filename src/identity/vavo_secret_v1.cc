#include "identity/vavo_secret_v1.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "codec/base64.h"

namespace zuza {

namespace {

constexpr char kReadOnlyMark[] = "RONLY";
constexpr size_t kReadOnlyMarkSize = sizeof kReadOnlyMark - 1;
constexpr size_t kMinimumKeySize = 10;

bool HasReadOnlyMark(const ByteVector& bytes) {
  return bytes.size() >= kReadOnlyMarkSize && memcmp(bytes.data(), kReadOnlyMark, kReadOnlyMarkSize) == 0;
}

}  // namespace

VavoSecret_v1::VavoSecret_v1(std::string_view input) {
  SetText(input);
  const std::string_view text = text_;
  ByteVector key;
  SecretType type;
  if (text.size() == 33) {
    if (text[0] != 'R') return;
    key = DecodeBase32(text.substr(1));
    type = SecretType::kReadOnly;
  } else if (text.size() == 32) {
    key = DecodeBase32(text);
    type = SecretType::kReadWrite;
  } else if (text.size() == 16) {
    key = DecodeBase32(text);
    type = SecretType::kInvite;
  } else if (text.size() <= 40) {
    return;
  } else {
    key = Base64Decode(text).value_or(ByteVector());
    type = SecretType::kReadWrite;
    if (HasReadOnlyMark(key)) {
      key.erase(key.begin(), key.begin() + kReadOnlyMarkSize);
      type = SecretType::kReadOnly;
    }
  }
  if (key.size() < kMinimumKeySize) {
    Wipe(key);
    return;
  }

  if (type == SecretType::kReadWrite) {
    // The digest repeated block after block, cut to the key's length.
    const ByteVector digest = CreateSha2Hash()->Update(key).Final();
    while (shareKey_.size() < key.size()) {
      const size_t take = std::min(digest.size(), key.size() - shareKey_.size());
      shareKey_.Append(digest.data(), take);
    }
    Wipe(key);
  } else {
    shareKey_ = std::move(key);
  }
  shareId_ = CreateSha2Hash()->Update(shareKey_).Final();
  type_ = type;
}

const ByteVector& VavoSecret_v1::GetPublicKey() const {
  static const ByteVector kNoKey;
  return kNoKey;
}

std::string VavoSecret_v1::FormatReadOnly() const {
  LOG_ASSERT(IsReadWrite());
  if (shareKey_.size() < 32) return "R" + Base32Encode(shareKey_);
  ByteVector marked(kReadOnlyMark, kReadOnlyMarkSize);
  marked.Append(shareKey_.data(), shareKey_.size());
  return Base64Encode(marked);
}

}  // namespace zuza
