// The availability records a VavoFileEntryTree keeps, one per peer
// generation.

#include "entries/availability_info.h"
#include "entries/availability_info_generations.h"
#include "entries/vavo_file_entry_tree.h"
#include "identity/peer_version.h"
#include "settings/transfer_settings.h"

namespace zuza {

void VavoFileEntryTree::DropAvailabilityIfChanged() {
  VavoRootNode* root = GetRoot();
  if ((root->GetFlags() & VavoNode::kNodeChanged) == 0) return;
  for (std::unique_ptr<AvailabilityInfo>& record : availability_) record.reset();
  root->SetChanged(false);
}

AvailabilityInfo& VavoFileEntryTree::GetAvailabilityInfo(uint32_t peer_version) {
  DropAvailabilityIfChanged();
  const int generation = PeerVersion::GetGeneration(peer_version);
  std::unique_ptr<AvailabilityInfo>& record = availability_[size_t(generation - 1)];
  if (!record) record = BuildAvailabilityInfo(generation, *this, settings_.get());
  return *record;
}

const ByteVector& VavoFileEntryTree::GetPeerAvailability(uint32_t peer_version) {
  return GetAvailabilityInfo(peer_version).GetHash();
}

}  // namespace zuza
