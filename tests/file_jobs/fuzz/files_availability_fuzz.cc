// The availability table's saved block is read back from a file at start-up:
// any bytes are refused, leaving the table empty, or loaded so that the table
// writes the block back as it read it; the queries over what was loaded read
// no bitfield past its end (the sanitizers tell).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/bytevector.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_availability.h"
#include "identity/peer_id.h"
#include "peers/vavo_peer.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> block(data, size);
  FilesAvailability table;
  if (!table.Load(block)) {
    if (!table.GetPeers().empty()) abort();
    return 0;
  }
  ByteVector written;
  table.Serialize(written);
  if (written.size() > size || !std::equal(written.begin(), written.end(), data)) abort();

  // A partial file of this device, at the index of the seed's partial record.
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.type = EntryType::kFile;
  entry.size = 1 << 20;
  entry.total_pieces = 100;
  entry.have_pieces = 3;
  entry.serial = 1;
  entry.GetOrCreateExtra().have_bitfield = ByteVector(16, 0x07);
  VavoPeer peer{nullptr, PeerID(), 0, nullptr, SettingsView(g_main_settings)};
  for (int32_t slot = 0; slot < 2; ++slot) {
    peer.SetSlotIndex(slot);
    table.GetPeerFileInfo(peer, entry, false);
    table.GetPeerPartialInfo(peer, entry);
    table.PeerHasWholeFile(peer, entry);
  }
  table.IsOnAnyPeer(entry);
  return 0;
}
