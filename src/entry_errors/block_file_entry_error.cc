#include "entry_errors/block_file_entry_error.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "base/strfmt.h"
#include "entries/vavo_file_entry.h"
#include "settings/transfer_settings.h"

namespace zuza {

PieceFileEntryError::PieceFileEntryError(FileEntryErrorKind kind,
                                         std::shared_ptr<TransferSettings> folder_settings,
                                         const VavoFileEntryRef& ref, uint64_t piece, int32_t code)
    : BaseFileEntryError(kind, code), piece_settings_(std::move(folder_settings)) {
  AddPiece(ref, piece, code);
}

bool PieceFileEntryError::IsSame(const BaseFileEntryError* other) const {
  const auto* same = dynamic_cast<const PieceFileEntryError*>(other);
  if (!same || same->kind() != kind()) return false;
  // The files may differ: the same pieces failing with the same codes are
  // one problem.
  return std::equal(files_.begin(), files_.end(), same->files_.begin(), same->files_.end(),
                    [](const auto& a, const auto& b) { return a.second == b.second; });
}

bool PieceFileEntryError::Refresh() {
  for (auto it = files_.begin(); it != files_.end();) {
    const VavoFileEntry* entry = it->first.Resolve();
    bool keep = entry && !it->second.empty() && IsWanted(*entry);
    it = keep ? std::next(it) : files_.erase(it);
  }
  if (files_.empty()) return false;
  SetEntry(files_.begin()->first, nullptr);
  return true;
}

bool PieceFileEntryError::Merge(const BaseFileEntryError* other) {
  const auto* same = dynamic_cast<const PieceFileEntryError*>(other);
  if (!same || same->kind() != kind()) return false;
  // One at a time: other may be this error.
  for (const auto& [ref, pieces] : same->files_) {
    for (const auto& piece : pieces) files_[ref].insert(piece);
  }
  set_code(same->code());
  return true;
}

void PieceFileEntryError::AddPiece(const VavoFileEntryRef& ref, uint64_t piece, int32_t code) {
  files_[ref].emplace(piece, CodeText(code));
}

void PieceFileEntryError::DropHavePieces(const VavoFileEntry& entry) {
  auto node = std::find_if(files_.begin(), files_.end(),
                           [&](const auto& file) { return file.first.serial == entry.serial; });
  if (node == files_.end()) return;
  std::erase_if(node->second, [&](const auto& piece) {
    return piece.first <= std::numeric_limits<uint32_t>::max() &&
           entry.HasPiece(static_cast<uint32_t>(piece.first));
  });
  if (node->second.empty() || !IsWanted(entry)) files_.erase(node);
}

std::optional<int32_t> PieceFileEntryError::FindFile(const VavoFileEntry& entry) const {
  const auto file = FindRef(files_, entry);
  if (file == files_.end()) return BaseFileEntryError::FindFile(entry);
  for (const auto& [index, code_text] : file->second) {
    if (!code_text.empty()) return CodeOf(code_text);
  }
  return 0;
}

std::string PieceFileEntryError::Describe(std::string_view lead) const {
  std::string text = std::string(lead) + " " + path();
  size_t with_pieces = 0;
  std::set<std::string> texts;
  for (const auto& [ref, pieces] : files_) {
    if (!pieces.empty()) ++with_pieces;
    for (const auto& [index, code_text] : pieces) {
      if (!code_text.empty()) texts.insert(code_text);
    }
  }
  return text + MoreSuffix(with_pieces > 0 ? with_pieces - 1 : 0) + CodesSuffix(texts);
}

bool PieceFileEntryError::IsWanted(const VavoFileEntry& entry) const {
  return piece_settings_ && entry.IsAvailableFrom(*piece_settings_);
}

WritePieceFileEntryError::WritePieceFileEntryError(std::shared_ptr<TransferSettings> folder_settings,
                                                   const VavoFileEntryRef& ref, uint64_t piece, int32_t code)
    : PieceFileEntryError(FileEntryErrorKind::kWriteToDisk, std::move(folder_settings), ref, piece, code) {}

std::string WritePieceFileEntryError::GetDescription() const {
  return Describe("Can't write");
}

BadPieceFileEntryError::BadPieceFileEntryError(std::shared_ptr<TransferSettings> folder_settings,
                                               const VavoFileEntryRef& ref, uint64_t piece, int32_t code)
    : PieceFileEntryError(FileEntryErrorKind::kBadPieceHash, std::move(folder_settings), ref, piece, code) {}

std::string BadPieceFileEntryError::GetDescription() const {
  return Describe("Bad pieces in");
}

}  // namespace zuza
