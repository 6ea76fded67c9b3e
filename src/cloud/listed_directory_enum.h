#pragma once
// ListedDirectoryEnumImpl: the walk over a cloud folder that was listed whole
// when its enumerator was made. A provider's constructor fills entries_ in
// listing order (or sets error_ when the listing failed); walking it then
// sends nothing. The names of the entries are their whole keys, and prefix_,
// the folder's own key with its "/" (empty for a container root or where the
// names are the entries' own), is cut off in GetName. A failed listing is one
// error element after the entries read before it; Next passes it once.
//
// Entry: the provider's record of one listed entry, with a std::string name
// and a std::string etag (empty for a folder). GetEntry hands out a pointer
// to it.
//
// Threads: used by one thread.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "files/directory_iterator.h"

namespace zuza {

template <typename Entry>
class ListedDirectoryEnumImpl : public DirectoryEnumImplBase {
 public:
  // A file when the entry has an ETag, else a folder (a listed prefix).
  DirectoryEntryType GetEntryType() const override {
    if (entries_.empty()) return DirectoryEntryType::kUnknown;
    return entries_.front().etag.empty() ? DirectoryEntryType::kDirectory : DirectoryEntryType::kFile;
  }
  // The current Entry; null on the error element.
  const void* GetEntry() const override { return entries_.empty() ? nullptr : &entries_.front(); }
  int32_t GetError() const override { return entries_.empty() ? error_ : 0; }
  // The name after the folder's prefix: one path component.
  std::string GetName() const override {
    return entries_.empty() ? std::string() : entries_.front().name.substr(prefix_.size());
  }
  // False at the end, and after the error element.
  bool Next() override {
    if (entries_.empty()) {
      error_passed_ = true;
      return false;
    }
    entries_.pop_front();
    return IsValid();
  }
  // On an entry, or on the error element of a failed listing.
  bool IsValid() const override { return !entries_.empty() || (error_ != 0 && !error_passed_); }

 protected:
  explicit ListedDirectoryEnumImpl(std::string prefix) : prefix_(std::move(prefix)) {}

  const std::string prefix_;
  std::deque<Entry> entries_;
  int32_t error_ = 0;

 private:
  bool error_passed_ = false;
};

}  // namespace zuza
