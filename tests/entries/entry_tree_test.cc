// The entry in a folder's tree: the rules that look at its parents, its names
// and paths through its node, its marks, and copies into and out of a tree.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/path_hash_of_ab.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"

namespace zuza {

namespace {

class EntryTreeTest : public ::testing::Test {
 protected:
  EntryTreeTest() { tree_.CreateRoot("/data/f"); }

  // The tree's entry at path, of the type, created and selected.
  VavoFileEntry* Add(const char* path, EntryType type, const char* disk_name = "") {
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = type;
    entry.GetOrCreateLocation().path = PathVector(path);
    if (*disk_name) entry.SetNameOnDisk(disk_name);
    VavoFileEntry* added = tree_.AddEntry(entry);
    EXPECT_NE(added, nullptr) << path;
    return added;
  }

  // Clears the marks the node can clear by itself.
  static void Settle(VavoFileEntry* entry) {
    entry->node->ClearHashDirty();
    entry->node->SetChanged(false);
  }

  VavoFileEntryTree tree_{TestHashProvider(), '/'};
};

TEST_F(EntryTreeTest, ParentsAndDepth) {
  VavoFileEntry* a = Add("a", EntryType::kFolder);
  VavoFileEntry* b = Add("a/b", EntryType::kFile);
  EXPECT_EQ(a->GetParent(), nullptr) << "the root holds no entry";
  EXPECT_EQ(b->GetParent(), a);
  EXPECT_EQ(a->GetDepth(), 2);
  EXPECT_EQ(b->GetDepth(), 3);
  EXPECT_EQ(VavoFileEntry().GetDepth(), 0);
}

TEST_F(EntryTreeTest, LiveStateLooksAtTheParents) {
  VavoFileEntry* folder = Add("d", EntryType::kFolder);
  VavoFileEntry* file = Add("d/f", EntryType::kFile);
  VavoFileEntry* under_file = Add("d/f/x", EntryType::kFile);
  VavoFileEntry* stream = Add("d/f/s", EntryType::kStream);
  struct Case {
    const char* what;
    VavoFileEntry* entry;
    EntryState live;
    bool created;
  };
  const Case cases[] = {
      {"file in a folder", file, EntryState::kCreated, true},
      {"file under a file", under_file, EntryState::kDeleted, false},
      {"stream of a file", stream, EntryState::kCreated, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.entry->GetLiveState(true), c.live) << c.what;
    EXPECT_EQ(c.entry->GetLiveState(false), EntryState::kCreated) << c.what;
    EXPECT_EQ(c.entry->IsCreated(true), c.created) << c.what;
    EXPECT_TRUE(c.entry->IsCreated(false)) << c.what;
  }
  folder->state = EntryState::kDeleted;
  EXPECT_EQ(stream->GetLiveState(true), EntryState::kDeleted) << "the first state that is not created";
  EXPECT_FALSE(stream->IsCreated(true));
  folder->state = EntryState::kInvalid;
  EXPECT_EQ(file->GetLiveState(true), EntryState::kInvalid);
}

TEST_F(EntryTreeTest, StreamsFollowTheirFile) {
  Add("d", EntryType::kFolder);
  VavoFileEntry* file = Add("d/f", EntryType::kFile);
  VavoFileEntry* stream = Add("d/f/s", EntryType::kStream);
  stream->size = 5;
  stream->total_pieces = 1;
  stream->have_pieces = 1;
  stream->SetFlag(VavoFileEntry::kSelectedForDl, false);
  file->SetFlag(VavoFileEntry::kSelectedForDl, true);
  EXPECT_TRUE(stream->IsSelectedForDownload());
  EXPECT_TRUE(stream->IsWantedForDownload());
  EXPECT_TRUE(stream->HasLocalData());

  file->SetFlag(VavoFileEntry::kSelectedForDl, false);
  EXPECT_FALSE(stream->IsSelectedForDownload());
  EXPECT_FALSE(stream->IsWantedForDownload()) << "its own selection does not count";
  stream->SetFlag(VavoFileEntry::kSelectedForDl, true);
  EXPECT_FALSE(stream->IsWantedForDownload());

  // Without content, a stream counts its own selection too.
  stream->size = 0;
  stream->SetFlag(VavoFileEntry::kExistsOnDisk, true);
  EXPECT_TRUE(stream->HasLocalData()) << "its own selection";
  stream->SetFlag(VavoFileEntry::kSelectedForDl, false);
  EXPECT_FALSE(stream->HasLocalData());
}

TEST_F(EntryTreeTest, WantedOnlyUnderAFolder) {
  Add("d", EntryType::kFolder);
  VavoFileEntry* file = Add("d/f", EntryType::kFile);
  VavoFileEntry* under_file = Add("d/f/x", EntryType::kFile);
  EXPECT_TRUE(file->IsWantedForDownload());
  EXPECT_FALSE(under_file->IsWantedForDownload());
}

TEST_F(EntryTreeTest, InheritedSelectionAndPlaceholders) {
  VavoFileEntry* d = Add("d", EntryType::kFolder);
  Add("d/e", EntryType::kFolder);
  VavoFileEntry* f = Add("d/e/f", EntryType::kFile);
  EXPECT_FALSE(f->IsSelectChildrenInherited());
  d->SetSelectChildrenForDownload(true);
  EXPECT_TRUE(f->IsSelectChildrenInherited());
  EXPECT_FALSE(f->IsPlaceholder(true));
  d->SetFlag(VavoFileEntry::kPlaceholder, true);
  EXPECT_TRUE(f->IsPlaceholder(true));
  EXPECT_FALSE(f->IsPlaceholder(false));
}

TEST_F(EntryTreeTest, NamesAndPathsComeFromTheNodes) {
  Add("a", EntryType::kFolder, "A");
  VavoFileEntry* b = Add("a/b", EntryType::kFile);
  VavoFileEntry* top = Add("top", EntryType::kFile);
  EXPECT_EQ(top->GetPath(), "top");
  EXPECT_EQ(b->GetPath(), "a/b");
  EXPECT_EQ(b->GetName(), "b");
  EXPECT_EQ(b->GetDiskName(), "b");
  EXPECT_EQ(b->GetNameOnDisk(), "");
  EXPECT_FALSE(b->HasNameOnDisk());
  EXPECT_EQ(b->GetPathVector().tokens, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(b->GetPathHashText(), kPathHashOfAB);
  EXPECT_EQ(b->GetDiskPath(), "/data/f/A/b");
  EXPECT_EQ(b->GetRootDiskPath(), "/data/f");
  EXPECT_EQ(b->GetRootRelativeDiskPath(), "A/b");
  EXPECT_EQ(b->GetTempPath(".vavo", ".!vavo"), std::string("/data/f/.vavo/") + kPathHashOfAB + ".!vavo");
  EXPECT_EQ(b->GetTempDownloadPath('/', ".vavo"), std::string("/data/f/.vavo/") + kPathHashOfAB + ".!vavo");
  EXPECT_EQ(b->GetPathFmt()->ToString(), "\"a/b\"");
  EXPECT_EQ(b->GetFullPathFmt()->ToString(), "\"/data/f/A/b\"");
  EXPECT_EQ(b->GetExtra(), nullptr) << "a tree entry sheds an empty extra record";

  VavoFileEntryTree backslashes(TestHashProvider(), '\\');
  backslashes.CreateRoot("r");
  VavoFileEntry entry;
  entry.GetOrCreateLocation().path = PathVector("x");
  backslashes.AddEntry(entry);
  entry.GetOrCreateLocation().path = PathVector("x/y");
  EXPECT_EQ(backslashes.AddEntry(entry)->GetPath(), "x\\y");
}

TEST_F(EntryTreeTest, NamesOnDiskLiveOnTheNode) {
  VavoFileEntry* b = Add("b", EntryType::kFile);
  b->SetFlag(VavoFileEntry::kChanged, false);
  b->SetNameOnDisk("B");
  EXPECT_TRUE(b->HasFlag(VavoFileEntry::kChanged));
  EXPECT_STREQ(b->node->GetNameOnDisk(), "B");
  EXPECT_TRUE(tree_.HasNamesOnDisk());
  EXPECT_EQ(b->GetNameOnDisk(), "B");
  EXPECT_EQ(b->GetDiskName(), "B");
  EXPECT_EQ(b->GetDiskPath(), "/data/f/B");
  EXPECT_EQ(b->GetName(), "b");

  b->SetFlag(VavoFileEntry::kChanged, false);
  b->ResetNameOnDisk();
  EXPECT_TRUE(b->HasFlag(VavoFileEntry::kChanged));
  EXPECT_EQ(b->node->GetNameOnDisk(), nullptr);
  b->SetFlag(VavoFileEntry::kChanged, false);
  b->ResetNameOnDisk();
  EXPECT_FALSE(b->HasFlag(VavoFileEntry::kChanged));

  // An absolute name on disk is the whole location.
  b->SetNameOnDisk("/ext/x");
  EXPECT_TRUE(b->HasAbsoluteDiskPath());
  EXPECT_EQ(b->GetDiskPath(), "/ext/x");
  EXPECT_EQ(b->GetRootRelativeDiskPath(), "/ext/x");
  EXPECT_EQ(b->GetTempDownloadPath('/', ".vavo"), "/ext/x.!vavo");
}

TEST_F(EntryTreeTest, SameDiskPathNeedsTheSameNameAndLocation) {
  Add("a", EntryType::kFolder);
  Add("c", EntryType::kFolder, "a");
  VavoFileEntry* ab = Add("a/b", EntryType::kFile);
  VavoFileEntry* cb = Add("c/b", EntryType::kFile);
  VavoFileEntry* cx = Add("c/x", EntryType::kFile, "b");
  EXPECT_TRUE(ab->IsSameDiskPath(*cb));
  EXPECT_FALSE(ab->IsSameDiskPath(*cx)) << "other names";
  VavoFileEntry free_standing(*ab);
  EXPECT_FALSE(free_standing.IsSameDiskPath(*ab));
}

TEST_F(EntryTreeTest, SettersMarkTheNodes) {
  VavoFileEntry* d = Add("d", EntryType::kFolder);
  VavoFileEntry* f = Add("d/f", EntryType::kFile);
  struct Case {
    const char* what;
    void (*change)(VavoFileEntry&);
    bool hash_dirty;
    bool node_changed;
  };
  const Case cases[] = {
      {"mtime", [](VavoFileEntry& e) { e.SetMTime(5); }, true, true},
      {"otime", [](VavoFileEntry& e) { e.StampOtime(5); }, true, true},
      {"selection",
       [](VavoFileEntry& e) { e.SetSelectedForDownload(!e.HasFlag(VavoFileEntry::kSelectedForDl)); }, false,
       true},
      {"fs error", [](VavoFileEntry& e) { e.SetFsErrorType(e.fs_error_type ^ 1); }, false, false},
      {"suffix on stream",
       [](VavoFileEntry& e) { e.SetSuffixOnStream(!e.HasFlag(VavoFileEntry::kSuffixOnStream)); }, false,
       false},
  };
  for (const Case& c : cases) {
    Settle(f);
    Settle(d);
    c.change(*f);
    EXPECT_EQ(f->node->IsHashDirty(), c.hash_dirty) << c.what;
    EXPECT_EQ((f->node->GetFlags() & VavoNode::kNodeChanged) != 0, c.node_changed) << c.what;
    EXPECT_EQ((d->node->GetFlags() & VavoNode::kNodeChanged) != 0, c.node_changed)
        << c.what << ": the parent";
  }
}

TEST_F(EntryTreeTest, AnAssignmentMarksTheNodeAnew) {
  VavoFileEntry* f = Add("f", EntryType::kFile);
  f->node->SetHash(std::vector<uint8_t>(20, 1));
  ASSERT_FALSE(f->node->IsHashDirty());
  VavoFileEntry source(*f);
  f->Assign(source);
  EXPECT_TRUE(f->node->IsHashDirty());
  EXPECT_EQ(f->GetPath(), "f") << "a bound copy keeps its node";
}

// A job's copy takes its tree entry back once the tree holds the job's
// version: it keeps the root it shares with the other copies of its batch
// instead of making a text of its own.
TEST_F(EntryTreeTest, ACopyTakingItsTreeEntryBackKeepsTheRootItShares) {
  VavoFileEntry* b = Add("b", EntryType::kFile);
  VavoFileEntry copy(*b);
  const VavoFileEntry sharing(copy);
  ASSERT_NE(copy.GetLocation()->root_path, nullptr);
  EXPECT_EQ(sharing.GetLocation()->root_path, copy.GetLocation()->root_path);
  copy.Assign(*b);
  EXPECT_EQ(copy.GetLocation()->root_path, sharing.GetLocation()->root_path);
  EXPECT_EQ(copy.GetDiskPath(), "/data/f/b");
}

TEST_F(EntryTreeTest, AFreeStandingCopyCarriesItsLocation) {
  Add("a", EntryType::kFolder, "A");
  VavoFileEntry* b = Add("a/b", EntryType::kFile);
  VavoFileEntry copy(*b);
  EXPECT_EQ(copy.node, nullptr);
  EXPECT_EQ(copy.GetPath(), "a/b");
  EXPECT_EQ(copy.GetRootDiskPath(), "/data/f");
  EXPECT_EQ(copy.GetLocation()->disk_path, PathVector("A/b"));
  EXPECT_EQ(copy.GetDiskPath(), "/data/f/A/b");
  EXPECT_EQ(copy.GetNameOnDisk(), "") << "only a directory is spelled otherwise";

  VavoFileEntry* plain = Add("p", EntryType::kFile);
  VavoFileEntry plain_copy(*plain);
  EXPECT_TRUE(plain_copy.GetLocation()->disk_path.tokens.empty());
  EXPECT_EQ(plain_copy.GetDiskPath(), "/data/f/p");

  VavoFileEntry* renamed = Add("a/r", EntryType::kFile, "R");
  VavoFileEntry renamed_copy(*renamed);
  EXPECT_EQ(renamed_copy.GetNameOnDisk(), "R");
  EXPECT_EQ(renamed_copy.GetDiskPath(), "/data/f/A/R");

  VavoFileEntry* outside = Add("o", EntryType::kFile, "/ext/o2");
  VavoFileEntry outside_copy(*outside);
  EXPECT_TRUE(outside_copy.HasAbsoluteDiskPath());
  EXPECT_EQ(outside_copy.GetRootDiskPath(), "");
  EXPECT_EQ(outside_copy.GetPath(), "o");
  EXPECT_EQ(outside_copy.GetDiskPath(), "/ext/o2");
}

// A tree's entry belongs to its node: moving from it copies it.
TEST_F(EntryTreeTest, AMoveFromATreeEntryCopiesIt) {
  Add("a", EntryType::kFolder, "A");
  VavoFileEntry* b = Add("a/b", EntryType::kFile);
  b->GetOrCreateExtra().etag = "e1";
  VavoFileEntry moved(std::move(*b));
  EXPECT_EQ(moved.node, nullptr);
  EXPECT_EQ(moved.GetPath(), "a/b");
  EXPECT_EQ(moved.GetDiskPath(), "/data/f/A/b");
  EXPECT_EQ(moved.GetEtag(), "e1");
  EXPECT_EQ(b->GetPath(), "a/b");
  EXPECT_EQ(b->GetDiskPath(), "/data/f/A/b");
  EXPECT_EQ(b->GetEtag(), "e1");
  EXPECT_EQ(tree_.FindNode("a/b")->GetData(), b);
}

TEST_F(EntryTreeTest, BindingMovesTheNameOnDiskOntoTheNode) {
  struct Case {
    const char* what;
    const char* disk_path;     // empty: none
    const char* name_on_disk;  // null: none
  };
  const Case cases[] = {
      {"no disk path", "", nullptr},
      {"the same name", "x/b", nullptr},
      {"another name", "x/B", "B"},
      {"another directory only", "X/b", nullptr},
      {"an absolute location", "/ext/b", "/ext/b"},
  };
  VavoFileEntry* holder = Add("b", EntryType::kFile);
  for (const Case& c : cases) {
    holder->node->ResetNameOnDisk();
    VavoFileEntry entry;
    VavoFileEntry::Location& at = entry.GetOrCreateLocation();
    at.path = PathVector("x/b");
    at.root_path = std::make_shared<const std::string>("/data/f");
    if (*c.disk_path) at.disk_path = PathVector(c.disk_path);
    entry.SetFlag(VavoFileEntry::kChanged, false);
    entry.AttachToNode(holder->node);
    EXPECT_EQ(entry.node, holder->node);
    EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged)) << c.what;
    EXPECT_EQ(entry.GetLocation(), nullptr) << c.what;
    EXPECT_EQ(entry.GetExtra(), nullptr) << c.what << ": nothing else kept it";
    if (c.name_on_disk) {
      EXPECT_STREQ(holder->node->GetNameOnDisk(), c.name_on_disk) << c.what;
    } else {
      EXPECT_EQ(holder->node->GetNameOnDisk(), nullptr) << c.what;
    }
  }

  // What the extra record holds stays with it; the location goes.
  VavoFileEntry link;
  link.GetOrCreateLocation().path = PathVector("b");
  link.GetOrCreateExtra().link_content = "t";
  link.AttachToNode(holder->node);
  ASSERT_NE(link.GetExtra(), nullptr);
  EXPECT_EQ(link.GetLocation(), nullptr);
  EXPECT_EQ(link.GetLinkContent(), "t");

  VavoFileEntry bare;
  bare.SetFlag(VavoFileEntry::kChanged, false);
  bare.AttachToNode(holder->node);
  EXPECT_FALSE(bare.HasFlag(VavoFileEntry::kChanged)) << "nothing to move";
}

TEST_F(EntryTreeTest, RebindingCarriesTheNameOnDiskOfTheOldNode) {
  VavoFileEntry* from = Add("from", EntryType::kFile, "F");
  VavoFileEntry* to = Add("to", EntryType::kFile);
  VavoFileEntry entry;
  entry.GetOrCreateExtra().link_content = "t";
  entry.node = from->node;
  entry.AttachToNode(to->node);
  EXPECT_STREQ(to->node->GetNameOnDisk(), "F");
  EXPECT_EQ(entry.GetDiskPath(), "/data/f/F");
}

TEST_F(EntryTreeTest, AFreeStandingEntryFreesNoExtraRecord) {
  VavoFileEntry entry;
  entry.GetOrCreateExtra();
  entry.FreeExtraIfEmpty();
  EXPECT_NE(entry.GetExtra(), nullptr);
}

}  // namespace

}  // namespace zuza
