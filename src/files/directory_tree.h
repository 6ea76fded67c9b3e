#pragma once
// Copying and measuring a directory with everything below it. Symbolic links
// and special files are neither followed nor copied nor counted. Errors as
// file_ops.h says; copies log what file_copy.h logs. Any thread may call
// these; nothing guards against the tree changing during the walk.

#include <cstdint>
#include <string>

namespace zuza {

// Creates the target (with its missing parents) and copies each regular file
// and directory of the source into it; a copied directory gets the attribute
// bits of its source (file_attributes.h). The copy goes on past failures;
// true only when every entry was read and copied.
bool CopyDirectoryTree(const std::string& source, const std::string& target);
// The bytes of the regular files below the directory; 0 for an empty path or
// one that is not a directory. Entries that cannot be read add nothing.
uint64_t GetDirectorySize(const std::string& directory);

}  // namespace zuza
