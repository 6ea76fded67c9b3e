#pragma once
// CreateFolderMarker: makes a folder in a flat object store, where a folder
// is only a key prefix ending in "/", by writing its marker object through
// the file-system layer's folder handle. Its parents are not made, since a
// prefix needs none.
//
// Threads: any; blocks for the request.

#include <string>

namespace zuza {

// path: the "cloud:" path of the folder. False on failure, *error (when
// given) then the handle's code, or EOPNOTSUPP when no handle serves the path.
bool CreateFolderMarker(const std::string& path, int* error);

}  // namespace zuza
