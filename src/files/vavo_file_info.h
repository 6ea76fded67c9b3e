#pragma once
// VavoFileInfo: what is at a path right now (type, size, times, owner,
// permissions, identity, link target, extended attributes), read once when it
// is made and kept until Refresh. Copies share one implementation object, so
// they are cheap and a Refresh through one is seen by all; the object lives as
// long as the last copy. Build and read it on one thread at a time; copies may
// be handed between threads (the count is atomic), and sharing one object
// between threads is safe only for reading.
//
// A path that cannot be read still gives an object: its error says why, and
// the type tests, Exists and GetEntryType report the state. Symbolic links
// are never followed.
//
// VavoFileInfo::FileID is a file's stable identity (device and inode here),
// stored by entries to recognise a file after a rename.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"

namespace zuza {

class BencodedDict;
class DirectoryEnumImplBase;
class FileInfoImplBase;
class VavoSerializer;

// An extended attribute's name and the size of its value.
struct FileExtendedAttribute {
  std::string name;
  int64_t size;
};

// What is at a path, as GetEntryType tells it. The numbers are the entry
// type numbers entries are known by.
enum class FileEntryType {
  kNone = 0,  // nothing readable, or a special file
  kFile = 1,
  kDirectory = 2,
  kSymlink = 3,
  kEmptyFile = 4,
};

// GetVavoFileInfo flag: fill the final path (the local implementation copies
// the path as given).
constexpr uint32_t kFileInfoFinalPath = 8;

class VavoFileInfo {
 public:
  // Set when either part is non-zero; (0, 0) is the empty identity.
  // A plain value, no printable object itself: every entry and every key
  // of the folder's file-id index holds one.
  class FileID {
   public:
    class Printed;
    FileID() = default;
    FileID(uint64_t high, uint64_t low) : high(high), low(low) {}
    // "id_high" and "id_low"; a missing key reads as 0.
    explicit FileID(const BencodedDict& dict);
    // Exactly 16 bytes: high then low, each little-endian. Any other length
    // is a programming error: reported, and the empty identity results.
    explicit FileID(const ByteVector& bytes);

    bool IsSet() const { return high != 0 || low != 0; }
    bool Differs(const FileID& other) const { return !(*this == other); }
    friend bool operator==(const FileID& a, const FileID& b) { return a.high == b.high && a.low == b.low; }
    friend bool operator<(const FileID& a, const FileID& b) {
      return a.high != b.high ? a.high < b.high : a.low < b.low;
    }

    // "high:low" in unsigned decimal.
    std::string ToString() const;
    // The id as a log line's "%O" argument (Printable(id.Fmt())), living to
    // the end of the statement that logs it.
    Printed Fmt() const;
    // The keys "id_high" and "id_low" with their values, for the caller's
    // dictionary.
    void Serialize(VavoSerializer* out) const;
    // The 16-byte binary form.
    void AppendTo(ByteVector* out) const;

    uint64_t high = 0;  // device number of a local file
    uint64_t low = 0;   // inode number of a local file
  };

  // An empty local information: empty path, zero status, error 0.
  VavoFileInfo();
  explicit VavoFileInfo(std::shared_ptr<FileInfoImplBase> impl);

  bool IsFile() const;
  bool IsDirectory() const;
  bool IsSymlink() const;
  bool IsExecutable() const;
  int64_t GetSize() const;
  FileID GetFileID() const;
  int64_t GetMTime() const;
  // Creation time; -1 where the platform keeps none.
  int64_t GetCTime() const;
  int64_t GetATime() const;
  // -1 without a path or after a failed read.
  int64_t GetDeviceID() const;
  uint32_t GetUid() const;
  uint32_t GetGid() const;
  // Empty when the id has no entry or cannot be looked up.
  std::string GetOwnerName() const;
  std::string GetGroupName() const;
  // mode & 0777.
  uint32_t GetPermissions() const;
  const std::string& GetETag() const;
  // Reads the path again; true when everything was read.
  bool Refresh(uint32_t flags);
  // False only when nothing is there (ENOENT, ENOTDIR); other errors exist.
  bool Exists() const;
  // Names and sizes of attributes with non-empty values; false (with the
  // error stored) when they cannot be listed.
  bool LoadExtendedAttributes();
  bool LoadAcl(int acl_mode);

  const std::string& GetPath() const;
  const std::string& GetFinalPath() const;
  const std::string& GetLinkTarget() const;
  const std::vector<FileExtendedAttribute>& GetExtendedAttributes() const;
  int32_t GetError() const;
  void SetError(int32_t code);
  // Completes a final path that was not read (kFileInfoFinalPath not asked).
  void SetFinalPath(std::string path);
  bool HasPath() const;

  FileEntryType GetEntryType() const;

  // An empty file of the older placeholder family (".zks", or ".zks" and one
  // more character) takes the same name in the ".zelv" family, or, when that
  // name is taken by a file already, is deleted; the information then
  // describes the new path. Any other file is left alone. False (logged,
  // the system error in errno) when the legacy file stays.
  // (legacy_placeholder.cc)
  bool UpgradeLegacyPlaceholder();

 private:
  std::shared_ptr<FileInfoImplBase> impl_;
};

class VavoFileInfo::FileID::Printed final : public StringSerializable {
 public:
  explicit Printed(const FileID& id) : id_(id) {}
  std::string ToString() const override { return id_.ToString(); }

 private:
  FileID id_;
};

inline VavoFileInfo::FileID::Printed VavoFileInfo::FileID::Fmt() const {
  return Printed(*this);
}

// One implementation per kind of storage; FileInfoImpl (file_info_impl.h) is
// the local one.
class FileInfoImplBase {
 public:
  virtual ~FileInfoImplBase() = default;

  virtual bool IsFile() const = 0;
  virtual bool IsDirectory() const = 0;
  virtual bool IsSymlink() const = 0;
  virtual bool IsExecutable() const = 0;
  virtual int64_t GetSize() const = 0;
  virtual VavoFileInfo::FileID GetFileID() const = 0;
  virtual int64_t GetMTime() const = 0;
  virtual int64_t GetCTime() const = 0;
  virtual int64_t GetATime() const = 0;
  virtual int64_t GetDeviceID() const = 0;
  virtual uint32_t GetUid() const = 0;
  virtual uint32_t GetGid() const = 0;
  virtual std::string GetOwnerName() const = 0;
  virtual std::string GetGroupName() const = 0;
  virtual uint32_t GetPermissions() const = 0;
  virtual const std::string& GetETag() const = 0;
  virtual bool Refresh(uint32_t flags) = 0;
  virtual bool Exists() const = 0;
  virtual bool LoadExtendedAttributes() = 0;
  virtual bool LoadAcl(int acl_mode) = 0;

  std::string path;        // as given
  std::string finalPath;   // as the file system resolves it; only with kFileInfoFinalPath
  std::string linkTarget;  // a symbolic link's text; empty otherwise
  int32_t error = 0;       // errno of the last failed read; ENOENT and ENOTDIR: nothing there
  std::vector<FileExtendedAttribute> extendedAttributes;  // filled by LoadExtendedAttributes
};

// Information of one path, read now. Flags: kFileInfoFinalPath; ordinary
// reads pass 1. A "cloud:" path is read by its provider's row of the cloud
// storage table (cloud_storage_providers.h); without one it gives an
// information with error EOPNOTSUPP and is never looked up locally.
VavoFileInfo GetVavoFileInfo(const std::string& path, uint32_t flags);

// Information of the entry an enumerator stands on (its GetError 0), read the
// same way as GetVavoFileInfo: a local one at the parent and the entry's name
// joined (the listing's type is not used), finalPath left empty.
VavoFileInfo GetVavoFileInfoFromEnum(const std::string& parent, const DirectoryEnumImplBase& element);

}  // namespace zuza
