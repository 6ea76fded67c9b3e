#include "files/folder_location.h"

#include "files/path_lookup.h"

namespace zuza {

FolderLocation::FolderLocation(std::string_view requested)
    : requested_(requested), path_(CanonicalizePath(requested_)) {}

void FolderLocation::Settle() {
  path_ = CanonicalizePath(requested_);
}

}  // namespace zuza
