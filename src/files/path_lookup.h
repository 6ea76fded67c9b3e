#pragma once
// Paths as the disk has them: canonical forms, the target of a final link,
// and finding a file by its identity or by its spelling in its directory.
// Errors as file_ops.h says; any thread may call these.

#include <optional>
#include <string>
#include <string_view>

#include "files/vavo_file_info.h"

namespace zuza {

// A cloud path loses its trailing "/" characters. A local one loses doubled
// and trailing slashes, is resolved (util_posix.h's GetCanonicalPath: the
// path as it is when it cannot be), and then ResolveFinalLink gives the
// answer; a path of nothing but slashes stays as given.
std::string CanonicalizePath(const std::string& path);
// Where the path leads, for tests of whether one path lies inside another,
// and so where a directory made at it would be: a relative path goes under
// the working directory, and the components are taken in order as the
// kernel takes them, each symbolic link followed where it stands and a ".."
// going up from where the path has led so far (so "link/.." is the link
// target's parent). Below the deepest existing ancestor, the components are
// taken as text. A cloud path is only made absolute (MakeAbsolutePath). None
// when the working directory cannot be read, or when an existing component
// cannot be resolved (a dangling link, a directory that may not be
// searched): where it leads is unknown.
std::optional<std::string> ResolvePathThroughLinks(std::string_view path);
// The target text of a symbolic link whose target can be read; otherwise the
// path unchanged.
std::string ResolveFinalLink(const std::string& path);

// The path of the entry beside `path` (in the same directory) that has the
// identity; none for an unset identity, an unreadable directory or no match.
std::optional<std::string> FindNameByFileId(const std::string& path, const VavoFileInfo::FileID& id);

// How GetRealPathName learns the spelling.
enum class RealPathSource {
  kOpenFile,  // what the kernel reports for the opened path
  kListing,   // the parent directory's listing, names compared without ASCII case
};
// Whether the path is spelled as the file system spells it. When it is not,
// *result gets the file system's spelling, or stays empty when nothing
// answers to the path. kOpenFile cannot tell for a path it may not open or
// whose descriptor's path cannot be read: true. kListing needs a path of two
// components or more (fewer is a programming error: false).
bool GetRealPathName(const std::string& path, std::string* result, RealPathSource source);

}  // namespace zuza
