#pragma once
// The ACLs of a file, held in a map from kind number to object (at most one
// per kind), and the factories that make ACLs from a file on disk, from a
// dictionary received from a peer or stored, and from its bencoded bytes.
// Texts of ACLs are for log lines. Any thread may call these on values it
// alone uses.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "permissions/fs_acl_base.h"

namespace zuza {

class BencodedDict;

using AclMap = std::map<int32_t, std::unique_ptr<FSAclBase>>;

// The file's POSIX ACL under kind 0, made with the mode; empty in mode kOff,
// and when the ACL is not valid (in kNames, an owner or group without a name).
AclMap LoadFileAcl(const VavoFileInfo& info, PosixAclMode mode);
// "type" 0 gives an FSAclPosix made with the mode (missing keys read as 0 and
// ""); any other "type", a missing one (-1) included, an FSAclUnknown holding
// a copy of the whole dictionary. A type that is no 32-bit number counts as
// missing.
std::unique_ptr<FSAclBase> AclFromDict(const BencodedDict& dict, PosixAclMode mode);
// AclFromDict of the bytes when they are, whole, the bencoding of a
// dictionary; null otherwise.
std::unique_ptr<FSAclBase> AclFromBytes(std::span<const uint8_t> bytes, PosixAclMode mode);

// The JSON text of the ACL's dictionary.
std::string FSAclToString(const FSAclBase& acl);
// Every applicable ACL of either map has an equal one of its kind in the
// other; ACLs that are not applicable (unknown kinds) are left out on both
// sides.
bool AclMapEquals(const AclMap& map, const AclMap& other);
// Stores the ACL under its kind unless the kind is taken: then the offered
// ACL is dropped and the old one stays.
void AclMapInsert(AclMap& map, std::unique_ptr<FSAclBase> acl);
// Adds a clone of each ACL of the source whose kind the target lacks.
void MergeAcls(AclMap& target, const AclMap& source);
// Clones of every ACL of the map.
AclMap CloneAclMap(const AclMap& map);

// "{ ", then "\"<kind>\" : <FSAclToString> " for each entry in kind order,
// then " }".
std::string AclMapToString(const AclMap& map);

}  // namespace zuza
