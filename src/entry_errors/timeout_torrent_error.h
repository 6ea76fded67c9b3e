#pragma once
// TimeoutTorrentError: the transfers of files were aborted because their
// torrents stayed inactive past their time-out. Merged errors gather every
// file; Refresh keeps the files still waiting for data.
//
// Ownership and threads as BaseFileEntryError (entry_errors/file_entry_error.h).

#include <optional>
#include <set>
#include <string>

#include "entry_errors/file_entry_error.h"

namespace zuza {

class TimeoutTorrentError : public BaseFileEntryError {
 public:
  using Files = std::set<VavoFileEntryRef>;

  // The entry of the torrent that timed out; kind 12, code 0.
  explicit TimeoutTorrentError(const VavoFileEntryRef& torrent_entry);

  bool IsSame(const BaseFileEntryError* other) const override;
  bool Refresh() override;
  std::string GetDescription() const override;
  bool Merge(const BaseFileEntryError* other) override;
  // One of the files; no system error goes with a time-out.
  std::optional<int32_t> FindFile(const VavoFileEntry& entry) const override;

  const Files& files() const { return files_; }

 private:
  Files files_;
};

}  // namespace zuza
