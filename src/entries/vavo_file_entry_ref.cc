#include "entries/vavo_file_entry_ref.h"

#include "entries/entry_liveness.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"

namespace zuza {

void VavoFileEntryRef::Reset(VavoFileEntry* stamped) {
  *this = VavoFileEntryRef();
  if (!stamped) return;
  entry = stamped;
  time = stamped->time;
  otime = stamped->otime;
  owner_tail = stamped->GetOwnerTail();
  serial = stamped->serial;
  if (stamped->node) {
    in_tree = true;
    liveness = stamped->node->GetTree()->GetLiveness();
  }
}

VavoFileEntry* VavoFileEntryRef::Resolve() const {
  if (!entry) return nullptr;
  if (in_tree) {
    // The entry's memory may be freed or hold another object: it is read
    // only once the record says that the serial still names an entry.
    const std::shared_ptr<const EntryLiveness> record = liveness.lock();
    if (!record || !record->IsLive(serial)) return nullptr;
  }
  bool same = entry->time == time && entry->otime == otime && entry->GetOwnerTail() == owner_tail &&
              entry->serial == serial;
  return same ? entry : nullptr;
}

}  // namespace zuza
