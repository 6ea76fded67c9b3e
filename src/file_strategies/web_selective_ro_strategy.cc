#include "file_strategies/web_selective_ro_strategy.h"

namespace zuza {

void WebSelectiveROStrategy::OnFileRemoved(const VavoFileInfo& /*info*/, VavoFileEntry* entry) {
  if (entry) RemoveEntry(entry, false);
}

}  // namespace zuza
