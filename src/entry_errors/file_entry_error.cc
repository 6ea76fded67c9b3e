#include "entry_errors/file_entry_error.h"

#include <array>
#include <charconv>
#include <iterator>

#include "base/strfmt.h"
#include "entries/vavo_file_entry.h"

namespace zuza {

namespace {

constexpr std::array<std::string_view, 15> kKindNames = {
    "ERROR_NO_ERROR",
    "ERROR_PARENT_CHANGED",
    "ERROR_FILE_CHANGED",
    "ERROR_PARENT_REMOVED",
    "ERROR_FILE_REMOVED",
    "ERROR_BAD_FILE_HASH",
    "ERROR_FILE_LOCKED",
    "ERROR_FIX_SUFFIX_FILE",
    // 8 to 10: the direct transfer's, unnamed.
    "",
    "",
    "",
    "ERROR_BAD_PIECE_HASH",
    "ERROR_INACTIVE_TIMEOUT",
    "ERROR_WRITE_TO_DISK",
    "ERROR_RECHECK",
};

int32_t KindNumber(FileEntryErrorKind kind) {
  return static_cast<int32_t>(kind);
}

}  // namespace

std::string_view FileEntryErrorName(FileEntryErrorKind kind) {
  int32_t n = KindNumber(kind);
  if (n < 0 || static_cast<size_t>(n) >= kKindNames.size() || kKindNames[n].empty()) return "unknown";
  return kKindNames[n];
}

bool IsSilentKind(FileEntryErrorKind kind) {
  int32_t n = KindNumber(kind);
  return n == 0 || (n >= 8 && n <= 10);
}

bool IsPieceKind(FileEntryErrorKind kind) {
  int32_t n = KindNumber(kind);
  return n >= 11 && n <= 14;
}

BaseFileEntryError::BaseFileEntryError(FileEntryErrorKind kind, int32_t code)
    : kind_(kind), code_text_(CodeText(code)), code_(code) {}

BaseFileEntryError::~BaseFileEntryError() = default;

bool BaseFileEntryError::IsSame(const BaseFileEntryError* other) const {
  return other && other->kind_ == kind_;
}

bool BaseFileEntryError::Refresh() {
  return IsEntryIncomplete(entry_);
}

bool BaseFileEntryError::Merge(const BaseFileEntryError* /*other*/) {
  return false;
}

void BaseFileEntryError::SetEntry(const VavoFileEntryRef& ref,
                                  const std::shared_ptr<TransferSettings>& folder_settings) {
  if (ref == entry_) return;
  entry_ = ref;
  if (folder_settings) settings_ = folder_settings;
  const VavoFileEntry* resolved = ref.Resolve();
  path_ = resolved ? resolved->GetRootRelativeDiskPath() : std::string();
}

std::optional<int32_t> BaseFileEntryError::FindFile(const VavoFileEntry& entry) const {
  if (entry_.Resolve() != &entry) return std::nullopt;
  return CodeOf(code_text_);
}

std::string BaseFileEntryError::CodeText(int32_t code) {
  return code == 0 ? std::string() : FormatString("%d", code);
}

int32_t BaseFileEntryError::CodeOf(std::string_view text) {
  int32_t code = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), code);
  return failed == std::errc() && end == text.data() + text.size() ? code : 0;
}

VavoFileEntryRef BaseFileEntryError::ProbeFor(const VavoFileEntry& entry) {
  VavoFileEntryRef probe;
  probe.serial = entry.serial;
  return probe;
}

std::string BaseFileEntryError::CodesSuffix(const std::set<std::string>& texts) {
  if (texts.empty()) return {};
  std::string joined;
  for (const std::string& text : texts) {
    if (!joined.empty()) joined += '\n';
    joined += text;
  }
  return FormatString(", error%s: %s", texts.size() >= 2 ? "s" : "", joined.c_str());
}

std::string BaseFileEntryError::MoreSuffix(size_t others) {
  return others > 0 ? FormatString(" and %d more", static_cast<int>(others)) : std::string();
}

bool BaseFileEntryError::IsEntryIncomplete(const VavoFileEntryRef& ref) {
  const VavoFileEntry* entry = ref.Resolve();
  if (!entry || !entry->IsCreated(true)) return false;
  uint32_t have = entry->HasContent() ? entry->have_pieces : 0;
  return entry->post_download_pending || have != entry->total_pieces;
}

FileEntryError::FileEntryError(FileEntryErrorKind kind, int32_t code) : BaseFileEntryError(kind, code) {}

FileEntryError::FileEntryError(int32_t code) : FileEntryError(FileEntryErrorKind::kNoError, code) {}

bool FileEntryError::IsSame(const BaseFileEntryError* other) const {
  const auto* same = dynamic_cast<const FileEntryError*>(other);
  return same && same->kind() == kind() && same->entry() == entry() && same->files_ == files_;
}

bool FileEntryError::Refresh() {
  for (auto it = files_.begin(); it != files_.end();) {
    it = it->second.empty() || !IsEntryIncomplete(it->first) ? files_.erase(it) : std::next(it);
  }
  if (files_.empty()) return IsEntryIncomplete(entry());
  const auto& [first, texts] = *files_.begin();
  SetEntry(first, nullptr);
  set_code_text(*texts.begin());
  return true;
}

std::string FileEntryError::GetDescription() const {
  std::set<std::string> texts;
  if (!code_text().empty()) texts.insert(code_text());
  size_t others = 0;
  for (const auto& [ref, codes] : files_) {
    if (ref == entry()) continue;
    ++others;
    for (const std::string& text : codes) {
      if (!text.empty()) texts.insert(text);
    }
  }
  std::string more = MoreSuffix(others);
  std::string text = kind() == FileEntryErrorKind::kFixSuffixFile
                         ? FormatString("Cannot finish %s download%s: problem moving it to its location",
                                        path().c_str(), more.c_str())
                         : FormatString("Can't download %s%s", path().c_str(), more.c_str());
  return text + CodesSuffix(texts);
}

bool FileEntryError::Merge(const BaseFileEntryError* other) {
  const auto* same = dynamic_cast<const FileEntryError*>(other);
  if (!same || same->kind() != kind()) return false;
  files_[same->entry()].insert(same->code_text());
  // One at a time: other may be this error.
  for (const auto& [ref, codes] : same->files_) {
    for (const std::string& text : codes) files_[ref].insert(text);
  }
  return true;
}

std::optional<int32_t> FileEntryError::FindFile(const VavoFileEntry& entry) const {
  const auto file = FindRef(files_, entry);
  if (file == files_.end()) return BaseFileEntryError::FindFile(entry);
  for (const std::string& text : file->second) {
    if (!text.empty()) return CodeOf(text);
  }
  return 0;
}

RecheckFileEntryError::RecheckFileEntryError(int32_t code, bool use_stored_path)
    : BaseFileEntryError(FileEntryErrorKind::kRecheck, code), use_stored_path_(use_stored_path) {}

std::string RecheckFileEntryError::GetDescription() const {
  std::string tested;
  if (use_stored_path_) {
    tested = path();
  } else if (const VavoFileEntry* resolved = entry().Resolve()) {
    tested = resolved->GetRootRelativeDiskPath();
  }
  if (tested.empty()) return {};
  if (code() != 0)
    return FormatString("Can't check file blocks %s, error: %s", path().c_str(), code_text().c_str());
  return FormatString("Can't check file blocks %s", path().c_str());
}

}  // namespace zuza
