#pragma once
// FolderLink: the record a folder link (a "vandric://" link or a web link
// carrying folder, key and invite parameters) is read into, and the checks
// its users apply to it. A plain value: one thread at a time per record; the
// checks keep no state.

#include <cstdint>
#include <string>

#include "base/bytevector.h"

namespace zuza {

struct FolderLink {
  // Usable: the link was understood and names a kind of link.
  bool IsValid() const;
  // The expiry has passed by the cached wall clock; a link is still good
  // during the second it expires in.
  bool IsExpired() const;
  // Replaces each "/", "\", "<", ">", ";", "," and "%" by "_"; true when
  // there was none (an empty name included). The same cleaning applies to
  // every name read from a link.
  static bool SanitizeName(std::string* name);

  // The folder name the link proposes, and the local path where the folder
  // would be made.
  std::string name;
  std::string default_path;
  // The secret text the link carries.
  std::string secret;
  // The folder's key id.
  ByteVector key_id;
  // Expiry in wall-clock seconds since 1970; 0 or less: none.
  int64_t ttl = 0;
  // The kind of link; 0 when none was recognised.
  int32_t type = 0;
  // The error code of reading the link; 0 when it was understood.
  int32_t error = 0;
  // The folder's size in bytes; 0 when the link gives none.
  uint64_t size_bytes = 0;
};

}  // namespace zuza
