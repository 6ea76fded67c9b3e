#pragma once
// FolderLink: the record a folder link (a "vandric://" link or a web link
// carrying folder, key and invite parameters) is read into, and the checks
// its users apply to it. A plain value: one thread at a time per record; the
// checks keep no state.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "base/version.h"
#include "identity/peer_id.h"

namespace zuza {

struct FolderLink {
  // Reads a link text: which folder it offers, under which name and local
  // path it would be added, who made it, how large it is, until when it is
  // good and with which permissions. Never throws; the outcome is in error
  // (800: not understood, 801: a newer type), and fields filled before a
  // refusal keep their values. Reads the settings and probes the file system
  // for the proposed path: call on the core thread or under the core lock.
  // Defined with the manager, which may read settings and files.
  static FolderLink Parse(std::string_view text);

  // Usable: the link was understood and names a kind of link.
  bool IsValid() const;
  // The expiry has passed by the cached wall clock; a link is still good
  // during the second it expires in.
  bool IsExpired() const;
  // Replaces each "/", "\", "<", ">", ";", "," and "%" by "_"; true when
  // there was none (an empty name included). The same cleaning applies to
  // every name read from a link.
  static bool SanitizeName(std::string* name);

  // The link text as given.
  std::string link;
  // The folder name the link proposes.
  std::string name;
  // The link's size text, cleaned like a name.
  std::string size;
  // The local path where the folder would be made.
  std::string default_path;
  // The secret text the link carries.
  std::string secret;
  // The folder's key id.
  ByteVector key_id;
  // Expiry in wall-clock seconds since 1970; 0 or less: none.
  int64_t ttl = 0;
  // The device that made the link; empty when it names none.
  PeerID peer_id;
  // The kind of link; 0 when none was recognised.
  int32_t type = 0;
  // The link format version.
  Version version;
  // The error code of reading the link; 0 when it was understood.
  int32_t error = 0;
  // The folder's size in bytes; 0 when the link gives none.
  uint64_t size_bytes = 0;
  // The number under the key "c"; stored, not interpreted.
  int32_t c = 0;
  // The permissions number the link carries; 0 when none.
  uint32_t permissions = 0;
};

}  // namespace zuza
