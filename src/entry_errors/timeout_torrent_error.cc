#include "entry_errors/timeout_torrent_error.h"

#include <iterator>

#include "base/strfmt.h"
#include "entries/vavo_file_entry.h"
#include "settings/transfer_settings.h"

namespace zuza {

TimeoutTorrentError::TimeoutTorrentError(const VavoFileEntryRef& torrent_entry)
    : BaseFileEntryError(FileEntryErrorKind::kInactiveTimeout, 0), files_{torrent_entry} {}

bool TimeoutTorrentError::IsSame(const BaseFileEntryError* other) const {
  const auto* same = dynamic_cast<const TimeoutTorrentError*>(other);
  return same && same->kind() == kind() && same->files_ == files_;
}

bool TimeoutTorrentError::Refresh() {
  // No torrent is loaded for any entry until the files controller loads
  // them, so a file stays only while it is created and still waits for data.
  for (auto it = files_.begin(); it != files_.end();) {
    const VavoFileEntry* entry = it->Resolve();
    bool keep = entry && entry->IsCreated(true) && settings() && entry->IsAvailableFrom(*settings());
    it = keep ? std::next(it) : files_.erase(it);
  }
  if (files_.empty()) return false;
  SetEntry(*files_.begin(), nullptr);
  return true;
}

std::string TimeoutTorrentError::GetDescription() const {
  if (files_.empty()) return {};
  if (files_.size() == 1) return FormatString("Transfer for file %s is aborted by timeout", path().c_str());
  return FormatString("Transfers for file %s and %d more are aborted by timeout", path().c_str(),
                      static_cast<int>(files_.size() - 1));
}

bool TimeoutTorrentError::Merge(const BaseFileEntryError* other) {
  const auto* same = dynamic_cast<const TimeoutTorrentError*>(other);
  if (!same || same->kind() != kind()) return false;
  for (const VavoFileEntryRef& ref : same->files_) files_.insert(ref);
  return true;
}

std::optional<int32_t> TimeoutTorrentError::FindFile(const VavoFileEntry& entry) const {
  if (FindRef(files_, entry) != files_.end()) return 0;
  return BaseFileEntryError::FindFile(entry);
}

}  // namespace zuza
