#pragma once
// ACL objects: the access information of a file that a folder may synchronise,
// one object per kind. Kind 0 is the POSIX owner, group and permission bits
// (FSAclPosix); any other kind received from a peer is kept as an opaque
// dictionary (FSAclUnknown) so that it is stored and passed on unchanged, but
// never applied. An ACL travels as a bencoded dictionary, and is compared,
// copied and applied to a path or an open file.
//
// ACLs are values: one thread uses an object at a time. Applying reports
// failure as false with the cause in errno; nothing here throws, and a bad
// dictionary is never an error, only an ACL that is not valid.

#include <cstdint>
#include <memory>
#include <string>

#include "base/bytevector.h"
#include "files/vavo_file_info.h"

namespace zuza {

class BencodedDict;
class VavoHandle;

// How a folder synchronises permissions (its posix_fs_acl_mode setting).
enum class PosixAclMode : int32_t {
  kOff = 0,    // not synchronised: nothing read from disk, nothing applicable
  kIds = 1,    // owner and group by their numeric ids
  kNames = 2,  // owner and group by their names, looked up where applied
};

class FSAclBase {
 public:
  virtual ~FSAclBase() = default;

  // The kind number: 0 for POSIX.
  virtual int32_t GetType() const = 0;
  virtual bool IsApplicable() const = 0;
  virtual bool IsValid() const = 0;
  // Applies the ACL to what is at the path, which is of the given type.
  virtual bool ApplyToPath(const std::string& path, FileEntryType entryType) const = 0;
  // Applies the ACL to an open file handle.
  virtual bool ApplyToHandle(VavoHandle& handle) const = 0;
  // Adds the ACL's keys to the dictionary.
  virtual void ToDict(BencodedDict* dict) const = 0;
  // The bencoding of the dictionary ToDict fills.
  virtual ByteVector ToBytes() const;
  virtual bool Equals(const FSAclBase& other) const = 0;
  virtual std::unique_ptr<FSAclBase> Clone() const = 0;
};

// Gives each concrete ACL its Clone.
template <typename T>
class FSAclBaseCRTP : public FSAclBase {
 public:
  std::unique_ptr<FSAclBase> Clone() const override {
    return std::make_unique<T>(static_cast<const T&>(*this));
  }
};

}  // namespace zuza
