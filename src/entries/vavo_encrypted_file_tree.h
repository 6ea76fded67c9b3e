#pragma once
// VavoEncryptedFileTree: the encrypted index of a folder, kept beside its
// VavoFileEntryTree when the folder key can encrypt. It holds the very
// entries of the main tree under their encrypted paths, and its node hashes
// are digests of the entries' encrypted peer dictionaries: the folder as the
// peers that store it without reading it hold it.
//
// The index owns its nodes, not their entries: an entry's `encrypted_node`
// is its node here, its `node` the one in the main tree, which owns it. An
// entry must leave the index (DeleteNode of its `encrypted_node`) before its
// main-tree node goes. AddEntry, AttachEntry and SetNodeEntry are not for the
// index; its node count, serials and max_time mean nothing.
//
// Threads: as the main tree's; the index is used by the thread using it.

#include <memory>
#include <string_view>

#include "entries/vavo_file_entry_tree.h"

namespace zuza {

class VavoSecret;

class VavoEncryptedFileTree final : public VavoFileEntryTree {
 public:
  // folder_secret encrypts path components and entry dictionaries.
  VavoEncryptedFileTree(const HashProvider& hash_provider, char separator,
                        std::shared_ptr<const VavoSecret> folder_secret);

  // Places an entry of the main tree under its encrypted path. The parent
  // must be indexed already; otherwise it is reported and nothing changes.
  // The caller then marks the new index node (ForceMarkEncryptedNodeChanged)
  // or restores its stored hash (SetHash).
  void IndexEntry(VavoFileEntry* entry);

  // Entries hash in their encrypted form.
  void UpdateTreeHash() override;

 private:
  const std::shared_ptr<const VavoSecret> folder_secret_;
};

}  // namespace zuza
