// An entry's names and paths: in the folder (the names peers agree on) and on
// disk (the spellings the local file system holds, or an absolute location
// outside the folder), and the places derived from them.

#include <cstring>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "base/strfmt.h"
#include "crypto/hash.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/file_names.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

const std::string& LastComponent(const PathVector& path) {
  static const std::string kNone;
  return path.tokens.empty() ? kNone : path.tokens.back();
}

// The stored disk path differs from the path in its last component.
bool HasDifferentDiskName(const VavoFileEntry::Location& at) {
  return !at.disk_path.tokens.empty() && LastComponent(at.disk_path) != LastComponent(at.path);
}

}  // namespace

bool IsDefaultPhExtText(std::string_view text) {
  return text == VavoFileEntry::kDefaultPhExt;
}

std::string JoinPathParts(std::string_view first, std::string_view second, std::string_view third) {
  return JoinPathComponents({std::string(first), std::string(second), std::string(third)}, '/');
}

std::string VavoFileEntry::GetName() const {
  if (node) return node->GetName() ? node->GetName() : "";
  return location_ ? LastComponent(location_->path) : std::string();
}

std::string VavoFileEntry::GetDiskName() const {
  if (node) return node->GetNameOnDiskOrName();
  if (!location_) return {};
  return LastComponent(location_->disk_path.tokens.empty() ? location_->path : location_->disk_path);
}

std::string VavoFileEntry::GetNameOnDisk() const {
  if (node) return node->GetNameOnDisk() ? node->GetNameOnDisk() : "";
  if (!location_) return {};
  if (HasAbsoluteDiskPath()) return location_->disk_path.ToString();
  return HasDifferentDiskName(*location_) ? LastComponent(location_->disk_path) : std::string();
}

void VavoFileEntry::SetNameOnDisk(std::string_view text) {
  if (text.empty()) {
    ResetNameOnDisk();
  } else if (node) {
    node->SetNameOnDisk(text);
  } else if (IsAbsolutePath(text)) {
    GetOrCreateLocation().disk_path = PathVector(text);
  } else {
    Location& e = GetOrCreateLocation();
    if (e.disk_path.tokens.empty()) e.disk_path = e.path;
    if (e.disk_path.tokens.empty()) e.disk_path.tokens.emplace_back();
    e.disk_path.tokens.back() = text;
  }
  SetFlag(kChanged, true);
}

void VavoFileEntry::ResetNameOnDisk() {
  if (node) {
    if (!node->GetNameOnDisk()) return;
    node->ResetNameOnDisk();
    SetFlag(kChanged, true);
    return;
  }
  // An absolute location is dropped even when its last name is the entry's.
  if (!location_ || (!HasAbsoluteDiskPath() && !HasDifferentDiskName(*location_))) return;
  Location& e = *location_;
  if (HasAbsoluteDiskPath()) {
    e.disk_path = PathVector();
  } else {
    e.disk_path.tokens.back() = LastComponent(e.path);
    if (e.disk_path.tokens == e.path.tokens) e.disk_path = PathVector();
  }
  SetFlag(kChanged, true);
}

void VavoFileEntry::SetPath(const FolderKey& key, PathVector new_path) {
  // Taken before the stored components change.
  std::string disk_name = HasNameOnDisk() ? GetDiskName() : std::string();
  Location& e = GetOrCreateLocation();
  e.path = std::move(new_path);
  e.disk_path = PathVector();
  if (!disk_name.empty()) {
    e.disk_path = e.path;
    if (e.disk_path.tokens.empty()) e.disk_path.tokens.emplace_back();
    e.disk_path.tokens.back() = std::move(disk_name);
  }
  CalcInfoHash(key);
  SetFlag(kChanged, true);
  MarkNodesChanged();
}

bool VavoFileEntry::HasAbsoluteDiskPath() const {
  if (node && node->GetNameOnDisk() && IsAbsolutePath(node->GetNameOnDisk())) return true;
  return location_ && location_->disk_path.IsAbsolute();
}

bool VavoFileEntry::HasNameOnDisk() const {
  if (node) return node->GetNameOnDisk() != nullptr;
  return HasAbsoluteDiskPath() || (location_ && HasDifferentDiskName(*location_));
}

std::string VavoFileEntry::GetPath() const {
  if (node) return node->GetPath(node->GetTree()->GetSeparator());
  return location_ ? location_->path.ToString() : std::string();
}

PathVector VavoFileEntry::GetPathVector() const {
  if (node) return BuildEntryPathVector(node);
  return location_ ? location_->path : PathVector();
}

ByteVector VavoFileEntry::GetPathHash() const {
  Sha1 sha1;
  for (const std::string& component : GetPathVector().tokens) {
    sha1.Update(component.data(), component.size() + 1);
  }
  return sha1.Final();
}

std::string VavoFileEntry::GetPathHashText() const {
  return GetPathHash().ToString();
}

const PathVector* VavoFileEntry::GetDiskPathVector() const {
  if (!location_) return nullptr;
  bool disk = !location_->path.tokens.empty() && !location_->disk_path.tokens.empty();
  return disk ? &location_->disk_path : &location_->path;
}

std::string VavoFileEntry::GetDiskPath() const {
  if (node) return HasAbsoluteDiskPath() ? node->GetNameOnDiskOrName() : node->GetNameOnDiskPath();
  const PathVector* components = GetDiskPathVector();
  if (!components) return {};
  std::string text = components->ToString();
  // An absolute location stands alone, whatever the root.
  if (!location_->root_path || location_->root_path->empty() || components->IsAbsolute()) return text;
  return CombinePath(*location_->root_path, text);
}

std::string VavoFileEntry::GetRootDiskPath() const {
  if (node) return node->GetRoot()->GetNameOnDiskPath();
  return location_ && location_->root_path ? *location_->root_path : std::string();
}

std::string VavoFileEntry::GetRootRelativeDiskPath() const {
  std::string disk = GetDiskPath();
  if (HasAbsoluteDiskPath()) return disk;
  std::string root = GetRootDiskPath();
  size_t skip = root.empty() ? 0 : root.size() + 1;
  return skip < disk.size() ? disk.substr(skip) : std::string();
}

bool VavoFileEntry::IsSameDiskPath(const VavoFileEntry& other) const {
  if (!node || !other.node || std::strcmp(node->GetName(), other.node->GetName()) != 0) return false;
  return GetDiskPath() == other.GetDiskPath();
}

std::string VavoFileEntry::GetHashPath(char separator) const {
  ByteVector hash = file_hash.ToBytes();
  std::string first = FormatString("%02X", hash.empty() ? 0 : hash[0]);
  return JoinPathComponents({first, hash.ToString()}, separator);
}

std::string VavoFileEntry::AppendPhExt(std::string_view text) const {
  return std::string(text) + GetPhExt();
}

std::string VavoFileEntry::GetPlaceholderPath() const {
  return AppendPhExt(GetDiskPath());
}

std::string VavoFileEntry::GetPathOnDisk() const {
  return HasFlag(kPlaceholder) ? GetPlaceholderPath() : GetDiskPath();
}

std::string VavoFileEntry::GetTempPath(std::string_view state_folder, std::string_view suffix) const {
  if (HasAbsoluteDiskPath()) return GetDiskPath() + std::string(suffix);
  return JoinPathParts(GetRootDiskPath(), state_folder, GetPathHashText() + std::string(suffix));
}

std::string VavoFileEntry::GetTempDownloadPath(char separator, std::string_view state_folder) const {
  if (HasFlag(kSuffixOnStream)) return GetStreamsPath(separator, state_folder) + kDefaultPhExt;
  return GetTempPath(state_folder, kTempDownloadSuffix);
}

std::string VavoFileEntry::GetStreamsPath(char separator, std::string_view state_folder) const {
  return JoinPathComponents(
      {GetRootDiskPath(), std::string(state_folder), kStreamsFolderName, GetHashPath(separator)}, separator);
}

bool VavoFileEntry::IsRootAclEntry() const {
  return type == EntryType::kSymlink && GetName() == kRootAclEntryName;
}

}  // namespace zuza
