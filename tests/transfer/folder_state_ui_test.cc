// The folder state's operations for the user interfaces: listings with ids,
// details, ignoring warnings, the no-source and invalidated-files trees.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "entry_errors/files_tree.h"
#include "identity/managed_key_double.h"
#include "identity/unmanaged_folder_key.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "transfer/folder_state.h"
#include "transfer/folder_warning_fixture.h"
#include "transfer/transfer_warning.h"
#include "transfer/transfer_warning_conflict_file_name.h"
#include "transfer/transfer_warning_invalidated_files.h"
#include "transfer/transfer_warning_no_source.h"
#include "transfer/transfer_warning_peer_time_diff.h"
#include "transfer/warning_type.h"

namespace zuza {

namespace {

std::shared_ptr<TransferWarningFileLocked> Locked(const Strings& paths, bool ignored = false) {
  auto warning = std::make_shared<TransferWarningFileLocked>();
  for (const std::string& path : paths) warning->AddFile(path);
  warning->SetIgnored(ignored);
  return warning;
}

std::shared_ptr<TransferError> Error(VAVO_ERROR code) {
  return std::make_shared<TransferError>(ErrorScope::kDatabase, code, "");
}

// A finalised tree of the paths ("/"-separated).
std::shared_ptr<FilesTree> Tree(const Strings& paths) {
  auto tree = std::make_shared<FilesTree>();
  for (const std::string& path : paths) {
    PathVector components(path);
    FilesTree* level = tree.get();
    std::shared_ptr<FilesTree> child;
    for (size_t i = 0; i + 1 < components.tokens.size(); ++i) {
      child = level->GetOrCreateChild(components.tokens[i]);
      level = child.get();
    }
    level->AddFileName(components.tokens.back());
  }
  tree->Finalize();
  return tree;
}

std::shared_ptr<TransferWarningInvalidatedFiles> Invalidated(const Strings& paths, bool ignored = false) {
  auto warning = std::make_shared<TransferWarningInvalidatedFiles>(Tree(paths));
  warning->SetIgnored(ignored);
  return warning;
}

// The files of an invalidated-files warning, sorted.
Strings FilesOf(const TransferWarningInvalidatedFiles& warning) {
  BencodedDict listing;
  warning.GetFilesTree()->List(&listing, true, 0, 0);
  Strings files;
  const std::function<void(const BencodedDict&, const std::string&)> walk = [&](const BencodedDict& level,
                                                                                const std::string& prefix) {
    if (const BencodedList* folders = level.GetListConst("folders")) {
      for (size_t i = 0; i < folders->Size(); ++i) {
        const BencodedDict* folder = folders->GetDictConst(i);
        if (folder && folder->GetDictConst("tree")) {
          walk(*folder->GetDictConst("tree"), prefix + folder->GetString("name") + "/");
        }
      }
    }
    if (const BencodedList* names = level.GetListConst("files")) {
      for (size_t i = 0; i < names->Size(); ++i) files.push_back(prefix + names->GetString(i));
    }
  };
  walk(listing, "");
  std::sort(files.begin(), files.end());
  return files;
}

// "id" and "warning_type" of each listed dictionary.
std::vector<std::pair<int64_t, int32_t>> Listed(const BencodedList& list) {
  std::vector<std::pair<int64_t, int32_t>> listed;
  for (size_t i = 0; i < list.Size(); ++i) {
    const BencodedDict* dict = list.GetDictConst(i);
    listed.emplace_back(dict->GetInt64("id", -1), dict->GetInt("warning_type", -1));
  }
  return listed;
}

using FolderStateUiTest = FolderWarningTest;
using Ids = std::vector<std::pair<int64_t, int32_t>>;

TEST_F(FolderStateUiTest, ListingsGiveQueuePositionsAsIds) {
  auto emptied = Locked({"a"});
  state().Add(Error(VAVO_ERROR::SE_FS_DATABASE_ERROR));
  state().Add(emptied);
  state().Add(std::make_shared<TransferWarningNoSource>(3, 100));
  state().Add(Locked({"b"}, true));
  state().Add(Error(VAVO_ERROR::SE_FS_NO_FOLDER));
  state().Add(std::make_shared<TransferWarningFileModified>());  // empty: gone when listed
  state().Add(Locked({"c"}));
  emptied->RemoveFile("a");
  listener_.TakeCalls();

  BencodedList errors;
  state().ListErrors(errors);
  ASSERT_EQ(errors.Size(), 2u);
  EXPECT_EQ(errors.GetDictConst(0)->GetInt64("id"), 0);
  EXPECT_EQ(errors.GetDictConst(1)->GetInt64("id"), 4);
  EXPECT_TRUE(errors.GetDictConst(1)->GetDictConst("data")) << "errors are listed with their data";

  BencodedList without_ignored;
  state().ListWarnings(without_ignored, false, false);
  // The emptied warnings go and the later ones move up; the no-source
  // warning keeps its place but is never listed.
  EXPECT_EQ(Listed(without_ignored), (Ids{{4, 2}}));
  EXPECT_EQ(Kinds(), (std::vector<uint32_t>{0, 7, 2, 0, 2}));
  EXPECT_EQ(listener_.TakeCalls(), (Strings{"removed 2", "removed 3"}));
  EXPECT_FALSE(without_ignored.GetDictConst(0)->GetDictConst("data"));

  BencodedList with_ignored;
  state().ListWarnings(with_ignored, true, true);
  EXPECT_EQ(Listed(with_ignored), (Ids{{2, 2}, {4, 2}}));
  EXPECT_TRUE(with_ignored.GetDictConst(0)->GetDictConst("data"));
}

TEST_F(FolderStateUiTest, WarningDetailsOnlyForTheIdOfAWarning) {
  state().Add(Error(VAVO_ERROR::SE_FS_DATABASE_ERROR));
  state().Add(Locked({"a"}));
  for (size_t id : {0u, 2u}) {
    BencodedDict details;
    state().GetWarningDetails(details, id, true);
    EXPECT_EQ(details.Encode(), BencodedDict().Encode()) << id;
  }
  BencodedDict details;
  state().GetWarningDetails(details, 1, true);
  EXPECT_EQ(details.GetInt("warning_type"), 2);
  EXPECT_TRUE(details.GetDictConst("data"));
}

TEST_F(FolderStateUiTest, IgnoringASecondWarningMergesItIntoTheIgnoredOne) {
  auto kept = Locked({"a"}, true);
  auto second = Locked({"b", "a"});
  auto later = Locked({"c"});
  state().Add(kept);
  state().Add(Error(VAVO_ERROR::SE_FS_DATABASE_ERROR));
  state().Add(second);
  state().Add(later);
  listener_.TakeCalls();

  // Out of range, and the id of an error: nothing.
  state().IgnoreWarning(4);
  state().IgnoreWarning(1);
  EXPECT_FALSE(second->IsIgnored());
  EXPECT_EQ(entries().size(), 4u);

  state().IgnoreWarning(2);
  EXPECT_EQ(kept->GetFiles(), (Strings{"a", "b"}));
  ASSERT_EQ(entries().size(), 3u);
  EXPECT_EQ(entries()[2], later) << "later ids move down";
  EXPECT_EQ(listener_.TakeCalls(), Strings{"removed 2"});

  state().IgnoreWarning(2);
  EXPECT_EQ(kept->GetFiles(), (Strings{"a", "b", "c"}));
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(FolderStateUiTest, OnlySomeKindsOfIgnoredWarningsAreJoined) {
  struct Case {
    Entry first;
    Entry second;
    bool joined;
  };
  auto names = [](const char* path) {
    auto warning = std::make_shared<TransferWarningConflictFileName>();
    warning->AddName(path, "x");
    return warning;
  };
  const Case cases[] = {
      {Locked({"a"}), Locked({"b"}), true},
      {std::make_shared<TransferWarningNoSource>(1, 1), std::make_shared<TransferWarningNoSource>(2, 2),
       true},
      {Invalidated({"a"}), Invalidated({"b"}), true},
      {std::make_shared<TransferWarningPeerTimeDiff>(PeerOf(1)),
       std::make_shared<TransferWarningPeerTimeDiff>(PeerOf(2)), false},
      {std::make_shared<TransferWarningInvalidFileName>(), std::make_shared<TransferWarningInvalidFileName>(),
       false},
      {std::make_shared<TransferWarningFilePermissions>(), std::make_shared<TransferWarningFilePermissions>(),
       false},
      {names("a"), names("b"), false},
  };
  for (const Case& join_case : cases) {
    TestTransfer transfer(creator_);
    FolderState& state = *transfer.GetFolderState();
    for (const Entry& entry : {join_case.first, join_case.second}) {
      AsWarning(*entry)->SetIgnored(true);
      state.Add(entry);
    }
    state.ConsolidateAllIgnored();
    SCOPED_TRACE(static_cast<uint32_t>(AsWarning(*join_case.first)->GetWarningType()));
    EXPECT_EQ(state.GetEntries().size(), join_case.joined ? 1u : 2u);
    EXPECT_EQ(state.GetEntries()[0], join_case.first);
  }
}

TEST_F(FolderStateUiTest, ANoSourceTreeIsRequestedThroughThePeerStatisticsTask) {
  ScopedLogMask mask(0x1);
  CaptureLog log;
  auto warning = std::make_shared<TransferWarningNoSource>(1, 1);
  state().Add(Locked({"a"}));
  state().Add(warning);

  EXPECT_FALSE(state().RequestNoSourceTree(0));
  EXPECT_FALSE(state().RequestNoSourceTree(2));
  EXPECT_FALSE(warning->IsPendingBuildTree());
  ASSERT_TRUE(state().RequestNoSourceTree(1));
  EXPECT_TRUE(warning->IsPendingBuildTree());

  transfer_->GetUpdatePeersStatTask().OnLoop();
  bool ran = false;
  for (const std::string& line : log.Lines()) {
    ran =
        ran || line.find("\"UpdatePeersStat\" invoked: immediately, reason:folderstate") != std::string::npos;
  }
  EXPECT_TRUE(ran);
}

TEST_F(FolderStateUiTest, TreeQueriesAnswerAnErrorUnlessATreeIsWritten) {
  auto built = std::make_shared<TransferWarningNoSource>(1, 1);
  auto pending = std::make_shared<TransferWarningNoSource>(1, 1);
  pending->SetIgnored(true);
  state().Add(Locked({"x"}));                                    // 0
  state().Add(built);                                            // 1
  state().Add(pending);                                          // 2
  state().Add(Invalidated({"d/a", "b"}));                        // 3
  state().Add(std::make_shared<TransferWarningNoSource>(1, 1));  // 4: no tree
  built->AttachTree(Tree({"d/a"}));
  pending->SetPendingBuildTree(true);

  enum Query { kNoSource, kInvalidated };
  struct Case {
    Query query;
    size_t id;
    const char* path;
    int32_t error;  // 0: a tree is written
  };
  const Case cases[] = {
      {kNoSource, 0, "", 22}, {kNoSource, 3, "", 22},   {kNoSource, 9, "", 22}, {kInvalidated, 1, "", 22},
      {kNoSource, 2, "", 23}, {kNoSource, 4, "", 9},    {kNoSource, 1, "e", 8}, {kInvalidated, 3, "d/b", 8},
      {kNoSource, 1, "d", 0}, {kInvalidated, 3, "", 0},
  };
  for (const Case& query_case : cases) {
    SCOPED_TRACE(testing::Message() << query_case.query << " id " << query_case.id << " " << query_case.path);
    BencodedDict reply;
    bool written = query_case.query == kNoSource
                       ? state().GetNoSourceTree(reply, query_case.id, false, query_case.path, 0, 0)
                       : state().GetInvalidatedFilesTree(reply, query_case.id, false, query_case.path, 0, 0);
    EXPECT_EQ(written, query_case.error == 0);
    EXPECT_EQ(reply.GetInt("error"), query_case.error);
    EXPECT_EQ(reply.GetDictConst("tree") != nullptr, written);
  }
}

TEST_F(FolderStateUiTest, ARequestedNoSourceTreeIsBuiltByTheNextRebuild) {
  Add("d", EntryType::kFolder);
  VavoFileEntry* file = Add("d/a");
  state().BeginNoSourceRebuild(true);
  state().AddNoSourceEntry(*file);
  state().FinishNoSourceRebuild();
  ASSERT_TRUE(state().RequestNoSourceTree(0));

  state().BeginNoSourceRebuild(true);
  state().AddNoSourceEntry(*file);
  state().FinishNoSourceRebuild();
  BencodedDict reply;
  ASSERT_TRUE(state().GetNoSourceTree(reply, 0, false, "d", 0, 0));
  const BencodedList* files = reply.GetDictConst("tree")->GetListConst("files");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->GetString(0), "a");
}

class IgnoreInvalidatedFilesTest : public FolderWarningTest {
 protected:
  // The invalidated-files warnings in queue order: ignored flag and files.
  std::vector<std::pair<bool, Strings>> Invalidations() {
    std::vector<std::pair<bool, Strings>> found;
    for (const Entry& entry : entries()) {
      if (auto warning = std::dynamic_pointer_cast<TransferWarningInvalidatedFiles>(entry)) {
        found.emplace_back(warning->IsIgnored(), FilesOf(*warning));
      }
    }
    return found;
  }
  using Found = std::vector<std::pair<bool, Strings>>;
};

TEST_F(IgnoreInvalidatedFilesTest, OnlyAFolderThatMayNotWriteKeepsInvalidatedFiles) {
  struct Case {
    const char* name;
    std::shared_ptr<FolderKey> key;
    bool allowed;
  };
  // A version-1 secret grants no write access.
  std::shared_ptr<FolderKey> read_only = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  ASSERT_TRUE(read_only && !read_only->CanWrite());
  auto writable = std::make_shared<ManagedKeyDouble>(ByteVector(20, 1));
  const Case cases[] = {
      {"no key yet", nullptr, true}, {"read-only", read_only, true}, {"writable", writable, false}};
  for (const Case& key_case : cases) {
    SCOPED_TRACE(key_case.name);
    TestTransfer transfer(creator_, key_case.key);
    FolderState& state = *transfer.GetFolderState();
    auto warning = Invalidated({"a", "b"});
    state.Add(warning);
    EXPECT_EQ(state.IgnoreInvalidatedFiles(0, "a"), key_case.allowed);
    EXPECT_EQ(state.GetEntries().size(), key_case.allowed ? 2u : 1u);
    EXPECT_EQ(FilesOf(*warning), key_case.allowed ? Strings{"b"} : (Strings{"a", "b"}));
  }
}

TEST_F(IgnoreInvalidatedFilesTest, ARefusedRequestChangesNothing) {
  state().Add(Locked({"a"}));
  state().Add(Invalidated({"a"}));
  EXPECT_FALSE(state().IgnoreInvalidatedFiles(0, "a")) << "not an invalidated-files warning";
  EXPECT_FALSE(state().IgnoreInvalidatedFiles(2, "a")) << "out of range";
  EXPECT_FALSE(state().IgnoreInvalidatedFiles(1, "d/a")) << "not in the tree";
  EXPECT_EQ(Invalidations(), (Found{{false, {"a"}}}));
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(IgnoreInvalidatedFilesTest, IgnoredPathsMoveIntoTheIgnoredWarning) {
  listener_.TakeCalls();
  state().Add(Invalidated({"a", "d/b", "d/c"}));
  EXPECT_TRUE(state().IgnoreInvalidatedFiles(0, "d"));
  EXPECT_EQ(Invalidations(), (Found{{false, {"a"}}, {true, {"d/b", "d/c"}}}));
  EXPECT_EQ(listener_.TakeCalls(), (Strings{"added 9", "added 9"}));

  // The last path: the emptied warning goes, the ignored one takes the path.
  EXPECT_TRUE(state().IgnoreInvalidatedFiles(0, "a"));
  EXPECT_EQ(Invalidations(), (Found{{true, {"a", "d/b", "d/c"}}}));
  EXPECT_EQ(listener_.TakeCalls(), Strings{"removed 9"});
}

TEST_F(IgnoreInvalidatedFilesTest, EmptyingTheIgnoredWarningItselfKeepsThePath) {
  state().Add(Invalidated({"a"}, true));
  EXPECT_TRUE(state().IgnoreInvalidatedFiles(0, "a"));
  EXPECT_EQ(Invalidations(), (Found{{true, {"a"}}}));
}

}  // namespace

}  // namespace zuza
