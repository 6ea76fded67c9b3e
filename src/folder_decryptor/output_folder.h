#pragma once
// OutputFolder: the folder the decryptor rebuilds a plain copy in, reached
// only through descriptors, so that nothing it already holds can send a
// write elsewhere: a folder below the root is opened one component at a time
// with O_NOFOLLOW, and items are made under that descriptor with O_NOFOLLOW
// and O_EXCL. A link met on the way fails the item (ELOOP, ENOTDIR); an item
// whose place is taken is never replaced. The root itself is made, with its
// missing parents, when the first item needs it, so a run that writes
// nothing leaves no folder behind.
//
// One thread uses an object at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "platform/unique_fd.h"

namespace zuza {

class OutputFolder {
 public:
  // root: the folder's path, without a trailing "/".
  explicit OutputFolder(std::string root);

  // The folder whose components below the root are given (none: the root),
  // opened for making items in; nothing, errno in *error, when it cannot be.
  // Makes the root when it is missing.
  std::optional<UniqueFd> OpenFolder(std::span<const std::string> components, int* error);

  // Whether something, a link or anything else, is seen at name in folder.
  static bool Exists(const UniqueFd& folder, std::string_view name);
  // Each makes one item at name in folder; false with errno in *error.
  static bool MakeFolder(const UniqueFd& folder, std::string_view name, int* error);
  static bool MakeLink(const UniqueFd& folder, std::string_view name, std::string_view target, int* error);
  // A new file, empty, open for writing.
  static std::optional<UniqueFd> MakeFile(const UniqueFd& folder, std::string_view name, int* error);

  // The named streams of a file at name in folder (a final link refused):
  // whether one of the name exists, and a new one with its whole value.
  static bool StreamExists(const UniqueFd& folder, std::string_view file, std::string_view stream);
  static bool WriteStream(const UniqueFd& folder, std::string_view file, std::string_view stream,
                          std::span<const uint8_t> value, int* error);

 private:
  const std::string root_;
};

}  // namespace zuza
