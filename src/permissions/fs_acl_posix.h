#pragma once
// FSAclPosix: a file's owner, group and permission bits (FSAclBase's contract
// applies). Its dictionary holds "uid", "gid", "perm", "un" (owner name), "gn"
// (group name) and "type" 0; the mode is not part of it, the reader supplies
// it.
//
// Applying sets the permission bits (perm & 0777; never set-id or sticky bits)
// and, only when the process runs as user 0, the owner and the group that
// exist on this machine: by id in mode kIds, by name in mode kNames. An
// account that does not exist here is left as the file has it; the bits are
// applied all the same. Neither a final symbolic link nor what it points to
// gets bits: a link gets only its own owner and group.

#include <cstdint>
#include <string>

#include "permissions/fs_acl_base.h"

namespace zuza {

class FSAclPosix : public FSAclBaseCRTP<FSAclPosix> {
 public:
  static constexpr int32_t kType = 0;

  int32_t GetType() const override { return kType; }
  // Made with a mode other than kOff.
  bool IsApplicable() const override;
  // Not applicable, or both names known, or identified by id.
  bool IsValid() const override;
  bool ApplyToPath(const std::string& path, FileEntryType entryType) const override;
  // Through the descriptor of an open file or folder handle; any other
  // handle (a link's, a stream's), or a closed one, fails with EBADF.
  bool ApplyToHandle(VavoHandle& handle) const override;
  void ToDict(BencodedDict* dict) const override;
  // Same kind, then by this ACL's mode: kIds compares ids and bits, kNames
  // names and bits, any other mode all of them. Two modes that differ are
  // reported as a programming error.
  bool Equals(const FSAclBase& other) const override;

  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t perm = 0;                       // the mode's low nine bits as read from disk
  std::string userName;                    // "" when unknown
  std::string groupName;                   // "" when unknown
  PosixAclMode mode = PosixAclMode::kOff;  // of the folder when the ACL was made
};

}  // namespace zuza
