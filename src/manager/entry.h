#pragma once
// Entry: one tree node of a folder as the entry view shows it to a user
// interface, built from the node's file entry, the folder's selection mode
// and what the folder's connected peers hold. EntrySortOptions and
// MakeEntryComparator give the order of a listing; EntriesDiffer tells
// whether a shown entry needs to be reported again.
//
// An Entry is a value; its node belongs to the folder's tree and is valid
// only while that node lives. Built on the core message thread, under the
// core lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zuza {

class BaseTransfer;
class VavoNode;

struct Entry {
  VavoNode* node = nullptr;  // not owned
  uint64_t folder_id = 0;
  // The node names from below the root joined by "/"; "" for the root.
  std::string path;
  std::string disk_path;
  int32_t type = 0;      // EntryType's number
  int32_t progress = 0;  // percent
  bool selected = false;
  bool present = false;
  uint64_t size = 0;
  int64_t mtime = 0;
  bool available = false;
  bool has_remote_copy = false;
  bool ever_had_remote_copy = false;
  bool select_children = false;
  bool parent_unselected = false;
};

// The entry of the folder's node; none when the node carries no file entry
// (the root).
std::optional<Entry> BuildEntry(const BaseTransfer& folder, VavoNode* node);

// Whether the two differ in what the seconds tick reports: progress,
// selection, presence, mtime, availability, has_remote_copy, select_children
// or parent_unselected.
bool EntriesDiffer(const Entry& a, const Entry& b);

enum class EntrySortKind : int32_t { kPath = 0, kSize = 1, kTime = 2 };

struct EntrySortOptions {
  // Any value above kTime orders as kTime.
  int32_t kind = 0;
  bool descending = false;
  bool present_first = false;
};

// The less-than of a listing: folders first, by path; then, with
// present_first, present entries; then the kind's key (descending reverses
// size and time only), equal keys by path.
std::function<bool(const Entry&, const Entry&)> MakeEntryComparator(const EntrySortOptions& options);

}  // namespace zuza
