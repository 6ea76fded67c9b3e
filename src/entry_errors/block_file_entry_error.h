#pragma once
// Piece errors: pieces of files failed their hash check or could not be
// written. Each file keeps the pieces that failed with their code texts; a
// piece the file later holds is dropped (DropHavePieces), and Refresh keeps
// the files still wanted and incomplete under the settings the error was
// made with.
//
// Ownership and threads as BaseFileEntryError (entry_errors/file_entry_error.h).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "entry_errors/file_entry_error.h"

namespace zuza {

class PieceFileEntryError : public BaseFileEntryError {
 public:
  // Ordered by piece index, then bytewise by code text.
  using Pieces = std::set<std::pair<uint64_t, std::string>>;
  using Files = std::map<VavoFileEntryRef, Pieces>;

  bool IsSame(const BaseFileEntryError* other) const override;
  bool Refresh() override;
  bool Merge(const BaseFileEntryError* other) override;

  // Adds the piece with the code's text to the file's pieces.
  void AddPiece(const VavoFileEntryRef& ref, uint64_t piece, int32_t code);
  // Forgets the pieces the entry now holds; forgets the entry when none is
  // left or it no longer waits for data.
  void DropHavePieces(const VavoFileEntry& entry);
  // One of the files, with the first code text of its pieces that is not
  // empty.
  std::optional<int32_t> FindFile(const VavoFileEntry& entry) const override;

  const Files& files() const { return files_; }
  // The folder's settings at construction.
  const std::shared_ptr<TransferSettings>& piece_settings() const { return piece_settings_; }

 protected:
  PieceFileEntryError(FileEntryErrorKind kind, std::shared_ptr<TransferSettings> folder_settings,
                      const VavoFileEntryRef& ref, uint64_t piece, int32_t code);

  // lead ("Can't write", "Bad pieces in"), the path, the other files and the
  // codes of all pieces.
  std::string Describe(std::string_view lead) const;

 private:
  // Whether the entry still counts as wanted and incomplete.
  bool IsWanted(const VavoFileEntry& entry) const;

  std::shared_ptr<TransferSettings> piece_settings_;
  Files files_;
};

// Pieces could not be written; kind 13.
class WritePieceFileEntryError : public PieceFileEntryError {
 public:
  WritePieceFileEntryError(std::shared_ptr<TransferSettings> folder_settings, const VavoFileEntryRef& ref,
                           uint64_t piece, int32_t code);

  std::string GetDescription() const override;
};

// Pieces failed their hash check; kind 11.
class BadPieceFileEntryError : public PieceFileEntryError {
 public:
  BadPieceFileEntryError(std::shared_ptr<TransferSettings> folder_settings, const VavoFileEntryRef& ref,
                         uint64_t piece, int32_t code);

  std::string GetDescription() const override;
};

}  // namespace zuza
