#include "file_strategies/web_selective_rw_strategy.h"

namespace zuza {

void WebSelectiveRWStrategy::OnFileRemoved(const VavoFileInfo& /*info*/, VavoFileEntry* entry) {
  if (entry) RemoveEntry(entry, false);
}

}  // namespace zuza
