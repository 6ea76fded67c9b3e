// Piece errors: the pieces of files that failed their hash or could not be
// written, dropped as the files get them.

#include "entry_errors/block_file_entry_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "entry_errors/entry_error_tree.h"
#include "entry_errors/file_entry_error.h"

namespace zuza {

namespace {

using PieceFileEntryErrorTest = EntryErrorTest;
using Pieces = PieceFileEntryError::Pieces;

TEST_F(PieceFileEntryErrorTest, ConstructionHoldsThePieceAndTheFoldersSettings) {
  VavoFileEntryRef a = Ref("a");
  WritePieceFileEntryError write(folder_settings_, a, 3, 28);
  EXPECT_EQ(write.kind(), FileEntryErrorKind::kWriteToDisk);
  EXPECT_EQ(write.code_text(), "28");
  EXPECT_EQ(write.piece_settings(), folder_settings_);
  EXPECT_EQ(write.settings(), nullptr) << "until SetEntry";
  EXPECT_EQ(write.files(), (PieceFileEntryError::Files{{a, Pieces{{3, "28"}}}}));
  BadPieceFileEntryError bad(folder_settings_, a, 0, 0);
  EXPECT_EQ(bad.kind(), FileEntryErrorKind::kBadPieceHash);
  EXPECT_EQ(bad.files(), (PieceFileEntryError::Files{{a, Pieces{{0, ""}}}}));
}

TEST_F(PieceFileEntryErrorTest, AddPieceHoldsEachPairOnce) {
  VavoFileEntryRef a = Ref("a");
  VavoFileEntryRef b = Ref("b");
  BadPieceFileEntryError error(folder_settings_, a, 2, 0);
  error.AddPiece(a, 2, 0);
  error.AddPiece(a, 2, 5);
  error.AddPiece(a, 1, 0);
  error.AddPiece(b, 7, 13);
  PieceFileEntryError::Files expected{{a, Pieces{{1, ""}, {2, ""}, {2, "5"}}}, {b, Pieces{{7, "13"}}}};
  EXPECT_EQ(error.files(), expected);
}

TEST_F(PieceFileEntryErrorTest, Descriptions) {
  struct Piece {
    const char* path;
    uint64_t index;
    int32_t code;
  };
  struct Case {
    bool write;
    std::vector<Piece> pieces;  // the first makes the error
    std::string expected;       // after the path
  };
  const Case cases[] = {
      {true, {{"a", 3, 13}}, ", error: 13"},
      {false, {{"a", 3, 0}}, ""},
      {false, {{"a", 3, 0}, {"a", 4, 0}}, ""},
      {false, {{"a", 3, 5}, {"b", 3, 13}}, " and 1 more, errors: 13\n5"},
      {true, {{"a", 3, 5}, {"b", 1, 0}, {"c", 1, 5}}, " and 2 more, error: 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<VavoFileEntryRef> refs;
    for (const Piece& piece : c.pieces) refs.push_back(Ref(piece.path));
    const Piece& first = c.pieces[0];
    std::unique_ptr<PieceFileEntryError> error;
    if (c.write) {
      error = std::make_unique<WritePieceFileEntryError>(folder_settings_, refs[0], first.index, first.code);
    } else {
      error = std::make_unique<BadPieceFileEntryError>(folder_settings_, refs[0], first.index, first.code);
    }
    for (size_t i = 1; i < c.pieces.size(); ++i)
      error->AddPiece(refs[i], c.pieces[i].index, c.pieces[i].code);
    error->SetEntry(refs[0], folder_settings_);
    std::string lead = c.write ? "Can't write " : "Bad pieces in ";
    EXPECT_EQ(error->GetDescription(), lead + std::string("a") + c.expected);
  }
}

TEST_F(PieceFileEntryErrorTest, TheSamePiecesAndCodesAreTheSameErrorWhateverTheFiles) {
  VavoFileEntryRef a = Ref("a");
  VavoFileEntryRef b = Ref("b");
  BadPieceFileEntryError error(folder_settings_, a, 3, 5);
  EXPECT_TRUE(error.IsSame(std::make_unique<BadPieceFileEntryError>(folder_settings_, b, 3, 5).get()));
  EXPECT_FALSE(error.IsSame(std::make_unique<BadPieceFileEntryError>(folder_settings_, b, 4, 5).get()))
      << "another piece";
  EXPECT_FALSE(error.IsSame(std::make_unique<BadPieceFileEntryError>(folder_settings_, b, 3, 13).get()))
      << "another code";
  EXPECT_FALSE(error.IsSame(std::make_unique<WritePieceFileEntryError>(folder_settings_, a, 3, 5).get()))
      << "another kind";
  BadPieceFileEntryError two_files(folder_settings_, a, 3, 5);
  two_files.AddPiece(b, 3, 5);
  EXPECT_FALSE(error.IsSame(&two_files));
  EXPECT_FALSE(error.IsSame(nullptr));
}

TEST_F(PieceFileEntryErrorTest, MergeGathersThePiecesAndTakesTheOthersCode) {
  VavoFileEntryRef a = Ref("a");
  VavoFileEntryRef b = Ref("b");
  WritePieceFileEntryError error(folder_settings_, a, 1, 5);
  WritePieceFileEntryError other(folder_settings_, a, 2, 28);
  other.AddPiece(b, 0, 28);
  EXPECT_TRUE(error.Merge(&other));
  PieceFileEntryError::Files expected{{a, Pieces{{1, "5"}, {2, "28"}}}, {b, Pieces{{0, "28"}}}};
  EXPECT_EQ(error.files(), expected);
  EXPECT_EQ(error.code(), 28);
  EXPECT_EQ(error.code_text(), "5") << "the text stays";

  BadPieceFileEntryError bad(folder_settings_, b, 9, 5);
  FileEntryError changed(FileEntryErrorKind::kFileChanged, 13);
  EXPECT_FALSE(error.Merge(&bad));
  EXPECT_FALSE(error.Merge(&changed));
  EXPECT_FALSE(error.Merge(nullptr));
  EXPECT_EQ(error.files(), expected);
  EXPECT_EQ(error.code(), 28);
}

TEST_F(PieceFileEntryErrorTest, RefreshKeepsTheFilesStillWaitingForData) {
  VavoFileEntryRef a = Ref("a");
  VavoFileEntryRef b = Ref("b");
  VavoFileEntryRef c = Ref("c");
  VavoFileEntryRef d = Ref("d");
  BadPieceFileEntryError error(folder_settings_, a, 0, 0);
  for (const VavoFileEntryRef& ref : {b, c, d}) error.AddPiece(ref, 0, 0);
  EXPECT_TRUE(error.Refresh());
  EXPECT_EQ(error.files().size(), 4u);
  EXPECT_EQ(error.entry(), a);
  EXPECT_EQ(error.settings(), nullptr) << "Refresh gives no settings";

  Complete(a);
  Replace(b);
  d.entry->SetFlag(VavoFileEntry::kIgnored, true);
  EXPECT_TRUE(error.Refresh());
  EXPECT_EQ(error.files(), (PieceFileEntryError::Files{{c, Pieces{{0, ""}}}}));
  EXPECT_EQ(error.entry(), c);
  EXPECT_EQ(error.GetDescription(), "Bad pieces in " + std::string("c"));

  c.entry->SetFlag(VavoFileEntry::kInvalidated, true);
  EXPECT_FALSE(error.Refresh());
  EXPECT_TRUE(error.files().empty());
}

TEST_F(PieceFileEntryErrorTest, DropHavePiecesForgetsWhatTheFileNowHolds) {
  VavoFileEntryRef a = Ref("a");
  VavoFileEntryRef b = Ref("b");
  constexpr uint64_t kBeyondAnyFile = uint64_t{1} << 33;
  WritePieceFileEntryError error(folder_settings_, a, 1, 0);
  error.AddPiece(a, 2, 0);
  error.AddPiece(a, kBeyondAnyFile + 1, 0);  // never held: the bit of piece 1 is no match
  error.AddPiece(b, 1, 0);

  const uint8_t piece_one[] = {0x02};
  ASSERT_TRUE(a.entry->UpdateHavePieces(1, piece_one));
  error.DropHavePieces(*a.entry);
  PieceFileEntryError::Files expected{{a, Pieces{{2, ""}, {kBeyondAnyFile + 1, ""}}}, {b, Pieces{{1, ""}}}};
  EXPECT_EQ(error.files(), expected);

  VavoFileEntry* unknown = Add("c");
  error.DropHavePieces(*unknown);
  EXPECT_EQ(error.files(), expected);

  // Pieces left, but the file no longer waits for data.
  a.entry->SetFlag(VavoFileEntry::kSelectedForDl, false);
  error.DropHavePieces(*a.entry);
  EXPECT_EQ(error.files(), (PieceFileEntryError::Files{{b, Pieces{{1, ""}}}}));

  // Every piece held.
  Complete(b);
  error.DropHavePieces(*b.entry);
  EXPECT_TRUE(error.files().empty());
  EXPECT_FALSE(error.Refresh());
}

}  // namespace

}  // namespace zuza
