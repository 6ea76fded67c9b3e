#include "mydevices/md_invite_info.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/bytevector.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "files/file_names.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "invites/master_invite.h"
#include "mydevices/md_dict_fields.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

// An invite's secret text that may name a file: Create reads it (and logs
// no more of it than its first character), and the whole text, suffix
// included, is one path component.
bool IsInviteKeyText(std::string_view text) {
  return !text.empty() && IsSafePathComponent(text) && VavoSecret::Create(text) != nullptr;
}

// Exactly what Base32Encode writes for some bytes: letters A to Z and the
// digits 2 to 7, nothing the lenient decoder would also take.
bool IsCanonicalBase32(std::string_view text) {
  const std::optional<ByteVector> bytes = Base32Decode(text);
  return bytes && !bytes->empty() && Base32Encode(*bytes) == text;
}

}  // namespace

VavoMasterFolder::InviteInfo::InviteInfo() {
  MarkDirty();
}

VavoMasterFolder::InviteInfo::InviteInfo(const BencodedDict& dict) {
  Load(dict);
}

VavoMasterFolder::InviteInfo::InviteInfo(const InviteInfo& other)
    : MdSerializable(), key_(other.key_), valid_till_(other.valid_till_), invite_(other.invite_) {
  SetDirty(other.IsDirty());
}

VavoMasterFolder::InviteInfo& VavoMasterFolder::InviteInfo::operator=(const InviteInfo& other) {
  if (this == &other) return *this;
  key_ = other.key_;
  valid_till_ = other.valid_till_;
  invite_ = other.invite_;
  SetDirty(other.IsDirty());
  return *this;
}

VavoMasterFolder::InviteInfo VavoMasterFolder::InviteInfo::FromInvite(const MasterInvite& invite) {
  InviteInfo info;
  const std::shared_ptr<FolderKey> folder_key = invite.GetFolderKey();
  const std::shared_ptr<FolderKey>& invite_key = invite.GetInviteKey();
  if (!folder_key || folder_key->IsManaged() || !invite_key) return info;
  const std::shared_ptr<VavoSecret> secret = invite_key->GetSecret();
  if (!secret) return info;
  info.key_ = secret->GetText();
  info.valid_till_ = invite.GetValidTill();
  BencodedDict saved;
  invite.Save(saved);
  info.invite_ = BencEntity(std::move(saved));
  return info;
}

int VavoMasterFolder::InviteInfo::Load(const BencodedDict& dict) {
  key_ = dict.GetString("key");
  valid_till_ = dict.GetInt64("validTill");
  invite_.Reset();
  if (const BencodedDict* saved = dict.GetDictConst("invite")) invite_ = BencEntity(BencodedDict(*saved));
  return 0;
}

int VavoMasterFolder::InviteInfo::Save(BencodedDict* dict) const {
  PutMdText(*dict, "key", key_);
  PutMdInt64(*dict, "validTill", valid_till_);
  // A record without a saved invite writes an empty one, as it reads.
  BencodedDict& saved = PutMdDict(*dict, "invite");
  if (const BencodedDict* own = invite_.AsDict()) saved = *own;
  return 0;
}

bool VavoMasterFolder::InviteInfo::IsValid() const {
  return invite_.IsDict() && CachedWallNow() < valid_till_ && IsInviteKeyText(key_);
}

VavoMasterFolder::RequestInfo::RequestInfo() {
  MarkDirty();
}

VavoMasterFolder::RequestInfo::RequestInfo(const BencodedDict& dict) {
  Load(dict);
}

VavoMasterFolder::RequestInfo::RequestInfo(std::string user_id, std::string invite, int32_t permissions)
    : user_id_(std::move(user_id)), invite_(std::move(invite)), permissions_(permissions) {
  MarkDirty();
}

int VavoMasterFolder::RequestInfo::Load(const BencodedDict& dict) {
  user_id_ = dict.GetString("userId");
  invite_ = dict.GetString("invite");
  permissions_ = dict.GetInt("permissions");
  return 0;
}

int VavoMasterFolder::RequestInfo::Save(BencodedDict* dict) const {
  PutMdText(*dict, "userId", user_id_);
  PutMdText(*dict, "invite", invite_);
  PutMdInt(*dict, "permissions", permissions_);
  return 0;
}

bool VavoMasterFolder::RequestInfo::IsValid() const {
  return permissions_ != 0 && IsCanonicalBase32(user_id_) && IsInviteKeyText(invite_);
}

}  // namespace zuza
