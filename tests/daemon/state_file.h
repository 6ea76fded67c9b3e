#pragma once
// A daemon's state file (vavo.dat) read from outside while the daemon runs.

#include <optional>
#include <string>

#include "base/bytevector.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "files/file_guard.h"
#include "files/safe_save.h"

namespace zuza {

// A file a running daemon may be rewriting, read and left as it is: the
// state loader's recovery would move a file caught half-written aside as
// damaged, under the daemon's feet.
inline bool PeekBencodedFile(const std::string& path, BencEntity* parsed) {
  const std::optional<ByteVector> bytes = ReadGuardedFile(path.c_str(), kStateFileSizeCap);
  return bytes && ParseBencodedWhole(bytes->data(), bytes->size(), parsed) && parsed->AsDict();
}

}  // namespace zuza
