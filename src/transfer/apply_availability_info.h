#pragma once
// Applying a peer's availability record, received at the end of a state
// sync, to the folder's FilesAvailability table.
//
// The stream is decoded with the generation of the sender's version and read
// alongside the same walk of our own tree that built it, one entry per
// entry. For each: the record of (peer, entry) takes the offered flag; an
// entry the sender cannot serve gets have -1 (created files with content
// only) and nothing else; otherwise a created file with content gets the
// count (its total when complete) and digest, with no bits, and every entry
// then takes has_remote_copy (and ever_had_remote_copy) from the table.
// An entry the stream cannot supply is logged and ends the walk; what was
// applied stays.
//
// The caller (the folder transfer) applies a stream only when it is not
// empty and its tree hash is still the one the sync began with; it keeps the
// returned digest on the peer, and handles the generation-4 marks that come
// back (forced indexing, ignored modifications).
//
// Threads: the core message thread, like the tree and the table.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytevector.h"

namespace zuza {

class FilesAvailability;
class HashProvider;
class VavoFileEntry;
class VavoFileEntryTree;
class VavoPeer;

struct AppliedAvailability {
  // The record's digest (AvailabilityInfo::GetHash) when the stream
  // supplied every entry of the tree; empty when it ended first.
  std::optional<ByteVector> hash;
  // Entries the sender may count as held without a content hash.
  std::vector<VavoFileEntry*> empty_hash_allowed;
  // Entries whose change on disk the sender ignores.
  std::vector<VavoFileEntry*> modification_ignored;
};

// folder is what "%O" prints for the folder; key_provider is the folder
// key's (the sender's digest was made with the same kind of key).
AppliedAvailability ApplyAvailabilityInfo(VavoFileEntryTree& tree, FilesAvailability& table, const VavoPeer& peer,
                                          uint32_t peer_version, std::span<const uint8_t> bits,
                                          const HashProvider& key_provider, const StringSerializable& folder);

}  // namespace zuza
