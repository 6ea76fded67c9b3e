#pragma once
// OpenVavoHandle: the factory of handles (vavo_handle.h). It makes a closed,
// unlocked handle of the kind for the path; the name is the one callers know
// it by, nothing is opened. Any thread may call it.
//
// Cloud storage is not served yet: a "cloud:" path gives no handle (null),
// logged once per call. A kind that cloud storage cannot have (a symbolic
// link or a named stream) is a programming error there, as is a kind outside
// the enumeration anywhere: the process stops (FATAL_ASSERT).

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

}  // namespace zuza
