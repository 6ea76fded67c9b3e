#include "identity/folder_key.h"

#include "base/number_text.h"
#include "identity/managed_folder_key.h"
#include "identity/unmanaged_folder_key.h"

namespace zuza {

std::shared_ptr<FolderKey> FolderKey::Load(const std::shared_ptr<UserIdentity>& identity,
                                           const BencodedDict& dict) {
  auto managed = std::make_shared<ManagedFolderKey>(identity, dict);
  if (managed->IsValid()) return managed;
  // A managed form that does not open under the identity has no "secret"
  // either, and so loads nothing.
  return UnmanagedFolderKey::FromDict(dict);
}

bool FolderKey::IsReadWrite() const {
  if (IsManaged()) return CanWrite();
  const std::shared_ptr<VavoSecret> secret = GetSecret();
  return secret && secret->IsReadWrite();
}

bool FolderKey::IsPending() const {
  if (IsManaged()) return false;
  const std::shared_ptr<VavoSecret> secret = GetSecret();
  return secret && secret->IsInvite();
}

bool FolderKey::SameKeyId(const FolderKey& a, const FolderKey& b) {
  return a.GetKeyId() == b.GetKeyId();
}

FolderKey::FolderKey(const BencodedDict& dict) {
  if (const uint8_t* peerId = dict.GetFixedBytes("peerid", PeerID::kSize)) {
    peerId_ = PeerID::FromBytes(std::span<const uint8_t>(peerId, PeerID::kSize));
  }
  signTime_.store(dict.GetInt64("sign_time"), std::memory_order_relaxed);
}

std::string FolderKey::ToString() const {
  // Most log lines of a folder print it: put together without a format pass.
  const uint16_t short_id = PeerIdOrLocal(peerId_).ShortId();
  const uint8_t short_bytes[] = {static_cast<uint8_t>(short_id >> 8), static_cast<uint8_t>(short_id & 0xFF)};
  std::string text = FormatShortKeyId(GetKeyId());
  text += ':';
  text += HexEncodeUpper(short_bytes);
  return text;
}

std::string FolderKey::GetKeyIdHex() const {
  return HexEncodeLower(GetKeyId());
}

bool FolderKey::MatchesSecretText(std::string_view text) const {
  const std::shared_ptr<FolderKey> other = UnmanagedFolderKey::Create(text);
  return other && SameKeyId(*this, *other);
}

void FolderKey::SaveLocalFields(BencodedDict& dict, bool shared) const {
  if (shared) return;
  dict.SetInt64("sign_time", GetSignTime());
  if (peerId_.IsSet()) dict.SetBytes("peerid", peerId_.ToByteVector());
}

const FolderKey::LogStub& FolderKey::LogStub::Instance() {
  static const LogStub stub;
  return stub;
}

}  // namespace zuza
