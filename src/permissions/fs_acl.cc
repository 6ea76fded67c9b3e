#include "permissions/fs_acl.h"

#include <limits>
#include <utility>

#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/bencoding.h"
#include "permissions/fs_acl_posix.h"
#include "permissions/fs_acl_unknown.h"

namespace zuza {

namespace {

constexpr int32_t kNoType = -1;

int32_t ReadType(const BencodedDict& dict) {
  int64_t type = dict.GetInt64("type", kNoType);
  bool fits = type >= std::numeric_limits<int32_t>::min() && type <= std::numeric_limits<int32_t>::max();
  return fits ? static_cast<int32_t>(type) : kNoType;
}

std::string ReadString(const BencodedDict& dict, const char* key) {
  size_t length = 0;
  const char* bytes = dict.GetStringPtr(key, &length);
  return bytes ? std::string(bytes, length) : std::string();
}

}  // namespace

AclMap LoadFileAcl(const VavoFileInfo& info, PosixAclMode mode) {
  AclMap map;
  if (mode == PosixAclMode::kOff) return map;
  auto acl = std::make_unique<FSAclPosix>();
  acl->uid = info.GetUid();
  acl->gid = info.GetGid();
  acl->perm = info.GetPermissions();
  acl->userName = info.GetOwnerName();
  acl->groupName = info.GetGroupName();
  acl->mode = mode;
  if (acl->IsValid()) map.emplace(acl->GetType(), std::move(acl));
  return map;
}

std::unique_ptr<FSAclBase> AclFromDict(const BencodedDict& dict, PosixAclMode mode) {
  int32_t type = ReadType(dict);
  if (type != FSAclPosix::kType) return std::make_unique<FSAclUnknown>(dict, type);
  auto acl = std::make_unique<FSAclPosix>();
  acl->uid = static_cast<uint32_t>(dict.GetInt64("uid"));
  acl->gid = static_cast<uint32_t>(dict.GetInt64("gid"));
  acl->perm = static_cast<uint32_t>(dict.GetInt64("perm"));
  acl->userName = ReadString(dict, "un");
  acl->groupName = ReadString(dict, "gn");
  acl->mode = mode;
  return acl;
}

std::unique_ptr<FSAclBase> AclFromBytes(std::span<const uint8_t> bytes, PosixAclMode mode) {
  BencEntity value;
  if (!ParseBencodedWhole(bytes.data(), bytes.size(), &value) || !value.IsDict()) return nullptr;
  return AclFromDict(*value.AsDict(), mode);
}

bool AclMapEquals(const AclMap& map, const AclMap& other) {
  for (const auto& [kind, acl] : other) {
    if (!acl->IsApplicable()) continue;
    auto mine = map.find(kind);
    if (mine == map.end() || !mine->second->Equals(*acl)) return false;
  }
  for (const auto& [kind, acl] : map) {
    if (acl->IsApplicable() && !other.contains(kind)) return false;
  }
  return true;
}

void AclMapInsert(AclMap& map, std::unique_ptr<FSAclBase> acl) {
  int32_t kind = acl->GetType();
  map.try_emplace(kind, std::move(acl));
}

void MergeAcls(AclMap& target, const AclMap& source) {
  for (const auto& [kind, acl] : source) {
    if (!target.contains(kind)) AclMapInsert(target, acl->Clone());
  }
}

AclMap CloneAclMap(const AclMap& map) {
  AclMap copy;
  MergeAcls(copy, map);
  return copy;
}

std::string FSAclToString(const FSAclBase& acl) {
  BencodedDict dict;
  acl.ToDict(&dict);
  return dict.ToJson();
}

std::string AclMapToString(const AclMap& map) {
  std::string text = "{ ";
  for (const auto& [kind, acl] : map) {
    text += FormatString("\"%d\" : %s ", kind, FSAclToString(*acl).c_str());
  }
  return text + " }";
}

}  // namespace zuza
