#pragma once
// TransferWarningConflictFileName: unresolved file name conflicts, each path
// on disk with the name supplied for it. Never saved: the folder state finds
// them again. Threads and ownership as every folder warning.

#include <map>
#include <string>

#include "transfer/transfer_warning.h"

namespace zuza {

class TransferWarningConflictFileName : public TransferWarning {
 public:
  TransferWarningConflictFileName() : TransferWarning(WarningType::kConflictFileName) {}

  // Inserts the pair or replaces the path's name; leaves the time alone.
  void AddName(const std::string& path, const std::string& name);
  // Path to name, in byte order of the paths.
  const std::map<std::string, std::string>& GetNames() const { return names_; }

  uint64_t GetCount() const override;
  // Keeps the pairs whose entry still exists, carries the name-conflict disk
  // error, is wanted from the peers and is not deleted: gone when none is
  // left or the folder has no files controller, changed when one was dropped.
  Revalidation Revalidate(BaseTransfer* transfer) override;
  bool IsPersistent() const override;
  // "files": {"path", "real_name"} for each pair.
  void WriteData(BencodedDict& data, BaseTransfer* transfer) const override;

 protected:
  bool HasValidContent() const override;
  // Takes the other's pairs whose path is not here; a path here keeps its
  // name.
  bool MergeSameKind(const TransferWarning& other) override;

 private:
  std::map<std::string, std::string> names_;
};

}  // namespace zuza
