// The history of a VavoFileEntryTree's states: what a peer that announces an
// old tree hash has seen of each owner's entries.

#include <algorithm>
#include <utility>

#include "entries/vavo_file_entry_tree.h"

namespace zuza {

void VavoFileEntryTree::RecordTreeState() {
  if (history_.front().hash == tree_hash_) return;
  TreeState state;
  for (Iterator it = Begin(); it != End(); it.Next()) {
    const VavoFileEntry* entry = it.Get()->GetData();
    if (!entry) continue;
    uint64_t& newest = state.owner_times[entry->owner.bytes()];
    newest = std::max(newest, uint64_t(entry->otime));
  }
  state.hash = tree_hash_;
  while (history_.size() >= kMaxTreeStates) history_.pop_back();
  history_.push_front(std::move(state));
}

void VavoFileEntryTree::ClearTreeHistory() {
  history_.clear();
  history_.emplace_front();
}

}  // namespace zuza
