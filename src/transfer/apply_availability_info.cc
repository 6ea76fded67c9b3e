#include "transfer/apply_availability_info.h"

#include <memory>

#include "base/log.h"
#include "entries/availability_info.h"
#include "entries/availability_info_generations.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "file_jobs/files_availability.h"
#include "identity/peer_version.h"
#include "peers/vavo_peer.h"

namespace zuza {

AppliedAvailability ApplyAvailabilityInfo(VavoFileEntryTree& tree, FilesAvailability& table, const VavoPeer& peer,
                                          uint32_t peer_version, std::span<const uint8_t> bits,
                                          const HashProvider& key_provider, const StringSerializable& folder) {
  AppliedAvailability applied;
  const unsigned short_id = peer.GetPeerID().ShortId();
  std::unique_ptr<AvailabilityInfo> record =
      MakeAvailabilityDecoder(PeerVersion::GetGeneration(peer_version), tree.GetTreeHash(), bits, key_provider);
  LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Parsing availability info %S", &folder, short_id,
                  record->GetClassName());

  bool ended = false;
  AvailabilityInfo::ForEachEntry(tree, [&](VavoFileEntry& entry) {
    if (ended) return;
    const AvailabilityEntry read = record->ReadNext();
    if (!read.valid) {
      const std::unique_ptr<StringSerializable> path = entry.GetPathFmt();
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Invalid have_pieces info for entry %O", &folder, short_id,
                      path.get());
      LogMaskedStrict(kLogCore, "SF[%O]: [%04X] Invalid have_pieces info for entry %O", &folder, short_id,
                      path.get());
      ended = true;
      return;
    }
    const uint32_t count = read.complete ? entry.total_pieces : read.have;
    FileAvailability* file = table.GetRecord(peer, entry);
    if (!file) return;
    file->offered = read.offered;
    const bool holds_pieces = entry.HasContent() && entry.IsCreated(false);
    if (read.unavailable) {
      if (holds_pieces) file->have = FileAvailability::kUnavailable;
      return;
    }
    if (holds_pieces)
      table.SetPeerFile(peer, entry, int32_t(count), std::nullopt, read.digest, &tree.GetHashProvider());
    table.UpdateRemoteCopyFlags(entry);
    if (read.empty_hash_allowed) applied.empty_hash_allowed.push_back(&entry);
    if (read.modification_ignored) applied.modification_ignored.push_back(&entry);
  });
  if (!ended) applied.hash = record->GetHash();
  return applied;
}

}  // namespace zuza
