#include "entries/vavo_file_entry_ref.h"

#include "entries/vavo_file_entry.h"

namespace zuza {

void VavoFileEntryRef::Reset(VavoFileEntry* stamped) {
  *this = VavoFileEntryRef();
  if (!stamped) return;
  entry = stamped;
  time = stamped->time;
  otime = stamped->otime;
  owner_tail = stamped->GetOwnerTail();
  serial = stamped->serial;
}

VavoFileEntry* VavoFileEntryRef::Resolve() const {
  if (!entry) return nullptr;
  bool same = entry->time == time && entry->otime == otime && entry->GetOwnerTail() == owner_tail &&
              entry->serial == serial;
  return same ? entry : nullptr;
}

}  // namespace zuza
