#pragma once
// OpenVavoHandle: the factory of handles (vavo_handle.h). It makes a closed,
// unlocked handle of the kind for the path; the name is the one callers know
// it by, nothing is opened. Any thread may call it.
//
// A "cloud:" path gets its handle from its provider's row of the cloud
// storage table (cloud_storage_providers.h); without one it gives no handle
// (null), logged once per call. A kind that cloud storage cannot have (a symbolic
// link or a named stream) is a programming error there, as is a kind outside
// the enumeration anywhere: the process stops (FATAL_ASSERT).

#include <functional>
#include <memory>
#include <string>

#include "files/vavo_handle.h"

namespace zuza {

class PathVector;
class VavoFileInfo;

std::shared_ptr<VavoHandle> OpenVavoHandle(const std::string& path, VavoHandleKind kind);
// The path vector joined (PathVector::ToString).
std::shared_ptr<VavoHandle> OpenVavoHandle(const PathVector& path, VavoHandleKind kind);
// The kind of the entry the information describes, at its path normalised
// through a PathVector. The caller checks first that the information
// describes an existing file, folder or link; anything else stops the process.
std::shared_ptr<VavoHandle> OpenVavoHandle(const VavoFileInfo& info);

// Makes handles in place of the built-in kinds, for tests that need handles
// of another storage's kind (as SetFSBridgeFactory does for bridges): its
// handle is returned as it is, and null leaves the path and kind to the
// built-in kinds. An empty function puts the built-in kinds back. Any thread
// may set it, also while others make handles (a folder's workers); it is
// called on whichever thread asks for a handle, and must be safe there, and
// a call begun in a factory just replaced may still finish in it.
using VavoHandleFactory =
    std::function<std::shared_ptr<VavoHandle>(const std::string& path, VavoHandleKind kind)>;
void SetVavoHandleFactory(VavoHandleFactory factory);

}  // namespace zuza
