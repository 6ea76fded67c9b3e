#pragma once
// TransferWarning: a folder warning, an entry of type 2 in the folder state's
// list beside the errors (transfer_errors/transfer_error.h), with the same rules for
// threads and ownership. A warning has a kind (WarningType) and an ignored
// flag that the folder state sets when the user ignores it. Each kind states
// its content (a list of files, a peer, a count, a tree) and whether that
// content still makes it valid; a merge only ever joins two warnings of the
// same kind.
//
// This header also holds TransferWarningFiles, the base of the eight kinds
// that list file paths, and those kinds. The others have a header each.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/warning_type.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

class FilesTree;

class TransferWarning : public BaseTransferError {
 public:
  WarningType GetWarningType() const { return warning_type_; }
  bool IsIgnored() const { return ignored_; }
  void SetIgnored(bool ignored) { ignored_ = ignored; }

  // The base test, a known kind and the kind's content test.
  bool IsValid() const override;
  // Here gone once invalid, for a kind whose content does not age.
  Revalidation Revalidate(BaseTransfer* transfer) override;
  // Here always saved; the kinds saved only while ignored, or never, say so.
  bool IsPersistent() const override;
  // Another warning of the same kind.
  bool IsSame(const BaseTransferError* other) const override;
  // Declines all but a warning of the same kind; that one the kind merges.
  bool Merge(const BaseTransferError* other) override;
  // Adds "warning_type" and "ignored" to the base keys.
  void ToDict(BencodedDict& dict, BaseTransfer* transfer, bool with_data) const override;
  // Adds "warning_type" and "ignored"; the kinds add their own keys after.
  void Serialize(VavoSerializer& out) const override;
  std::string ToString() const override;

 protected:
  // Not ignored, stamped with the clock cache's wall-clock time; active.
  explicit TransferWarning(WarningType type);
  // From the saved form: an unknown kind is logged as an assertion and kept,
  // so the warning comes out invalid.
  explicit TransferWarning(const BencodedDict& saved);

  // Whether the kind's content still makes the warning worth showing.
  virtual bool HasValidContent() const = 0;
  // Absorbs other, a warning of the same kind; false (here) when it cannot.
  virtual bool MergeSameKind(const TransferWarning& other);

  // The user interfaces' tree query: walks path ("/"-separated, empty for
  // the root) from root. A missing component writes "error" 8 and gives null.
  static const FilesTree* FindTreePath(BencodedDict& reply, const FilesTree& root, std::string_view path);

 private:
  WarningType warning_type_;
  bool ignored_ = false;
};

// A warning about a list of files: paths in the order they were added, each
// once (equal byte for byte). Saved only while ignored.
class TransferWarningFiles : public TransferWarning {
 public:
  // Appends a path that is not listed yet and stamps the warning with the
  // cached time; a listed path changes nothing.
  void AddFile(std::string_view path);
  // Leaves the time alone.
  void RemoveFile(std::string_view path);
  bool HasFile(std::string_view path) const;
  const std::vector<std::string>& GetFiles() const { return files_; }

  uint64_t GetCount() const override;
  // Gone once no path is left.
  Revalidation Revalidate(BaseTransfer* transfer) override;
  bool IsPersistent() const override;
  // "files": the paths.
  void WriteData(BencodedDict& data, BaseTransfer* transfer) const override;
  // Adds "files".
  void Serialize(VavoSerializer& out) const override;

 protected:
  explicit TransferWarningFiles(WarningType type) : TransferWarning(type) {}
  // Also reads "files"; an element that is no string gives an empty path.
  explicit TransferWarningFiles(const BencodedDict& saved);

  bool HasValidContent() const override;
  // Takes the other's paths that are not listed, and its time when that is
  // later and a path was taken. An invalid other is absorbed as it is.
  bool MergeSameKind(const TransferWarning& other) override;

  std::vector<std::string>& MutableFiles() { return files_; }

 private:
  std::vector<std::string> files_;
};

// A warning about files of one kind; the plain kinds keep nothing beyond
// the list of paths.
template <WarningType kType>
class FilesWarningOf : public TransferWarningFiles {
 public:
  FilesWarningOf() : TransferWarningFiles(kType) {}
  explicit FilesWarningOf(const BencodedDict& saved) : TransferWarningFiles(saved) {}
};

// Files kept on disk under another name than their synchronised one (their
// paths on disk).
class TransferWarningConflict : public FilesWarningOf<WarningType::kConflict> {
 public:
  using FilesWarningOf::FilesWarningOf;

  // Keeps the paths whose entry still exists, has a name on disk and is not
  // deleted: gone when none is left or the folder has no files controller,
  // changed when a path was dropped.
  Revalidation Revalidate(BaseTransfer* transfer) override;
  // "files": {"path", "real_name"} for each listed path that holds a
  // separator and whose entry exists; nothing without a files controller.
  void WriteData(BencodedDict& data, BaseTransfer* transfer) const override;
};

class TransferWarningFileLocked : public FilesWarningOf<WarningType::kFileLocked> {
 public:
  using FilesWarningOf::FilesWarningOf;

  // "files": {"path" (on disk, below the folder root), "lock_type"} for each
  // path whose entry exists; nothing without a files controller.
  void WriteData(BencodedDict& data, BaseTransfer* transfer) const override;
};

// Files that changed while they were uploaded.
using TransferWarningFileModified = FilesWarningOf<WarningType::kFileModified>;
// Files whose access list could not be set.
using TransferWarningWriteACL = FilesWarningOf<WarningType::kWriteACL>;
// Files whose access list could not be read.
using TransferWarningReadACL = FilesWarningOf<WarningType::kReadACL>;
// Files whose modification time could not be set.
using TransferWarningSetModificationTIme = FilesWarningOf<WarningType::kSetModificationTime>;
// Files whose names hold characters this system does not support.
using TransferWarningInvalidFileName = FilesWarningOf<WarningType::kInvalidFileName>;
// Files that cannot be reached for lack of permission.
using TransferWarningFilePermissions = FilesWarningOf<WarningType::kFilePermissions>;

// The entry as a warning: empty when it is of another type, or not owned by
// a shared_ptr.
std::shared_ptr<TransferWarning> AsWarning(BaseTransferError& entry);

}  // namespace zuza
