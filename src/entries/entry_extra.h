#pragma once
// VavoFileEntry::Extra: the parts of an entry that most entries never need,
// made on first need (GetOrCreateExtra) and dropped again by a tree-bound
// entry once empty (FreeExtraIfEmpty). Owned by its entry; it owns its ACLs.
// VavoFileEntry::Location: where a free-standing entry lies, dropped when
// the entry is bound to a tree node, whose names then tell it.

#include <memory>
#include <string>

#include "base/bytevector.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "permissions/fs_acl.h"

namespace zuza {

struct VavoFileEntry::Location {
  // Stored components, root first.
  PathVector path;
  // Components on disk where they differ from `path`, or an absolute path
  // outside the folder; empty otherwise.
  PathVector disk_path;
  // The folder's root on disk (none: no root). Shared: every entry of a
  // peer's batch, and every copy of one a job takes, names the same root.
  std::shared_ptr<const std::string> root_path;
};

struct VavoFileEntry::Extra {
  std::string link_content;  // a symbolic link's target
  ByteVector have_bitfield;
  // Keys of a peer's "main" dictionary this version does not read, passed on.
  ByteVector passthrough;
  // The encrypted part of a peer dictionary as received.
  ByteVector epart;
  AclMap acl;
  std::string etag;  // entity tag in cloud storage
};

}  // namespace zuza
