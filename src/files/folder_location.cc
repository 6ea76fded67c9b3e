#include "files/folder_location.h"

#include <utility>

#include "base/cloud_path.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"

namespace zuza {

FolderLocation::FolderLocation(std::string requested, std::string target, std::string canonical_from)
    : requested_(std::move(requested)),
      target_(std::move(target)),
      canonical_from_(std::move(canonical_from)),
      path_(CanonicalizePath(canonical_from_)) {}

FolderLocation::FolderLocation(std::string_view requested)
    : requested_(requested), canonical_from_(requested_), path_(CanonicalizePath(canonical_from_)) {
  target_ = path_;
}

FolderLocation FolderLocation::ForNewFolder(std::string_view requested, bool virtual_folder,
                                            const FolderPathRules& rules) {
  FolderLocation location(requested);
  const FolderPathPurpose purpose = virtual_folder || DirectoryExists(location.path_.c_str())
                                        ? FolderPathPurpose::kLocation
                                        : FolderPathPurpose::kCreate;
  location.judged_for_ = purpose;
  location.permitted_ = rules.ValidateFolderPath(location.path_, purpose, &location.target_);
  return location;
}

FolderLocation FolderLocation::ForMove(std::string_view requested, const FolderPathRules* rules) {
  std::string target(requested);
  bool permitted = true;
  if (rules) permitted = rules->ValidateFolderPath(requested, FolderPathPurpose::kLocation,
                                                   IsCloudPath(requested) ? nullptr : &target);
  FolderLocation location{std::string(requested), target, target};
  if (rules) {
    location.judged_for_ = FolderPathPurpose::kLocation;
    location.permitted_ = permitted;
  }
  return location;
}

bool FolderLocation::Permits(FolderPathPurpose purpose) const {
  if (!judged_for_) return true;
  return *judged_for_ == purpose && permitted_;
}

void FolderLocation::Settle() {
  path_ = CanonicalizePath(canonical_from_);
}

}  // namespace zuza
