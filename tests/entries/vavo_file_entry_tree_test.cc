#include "entries/vavo_file_entry_tree.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

using Strings = std::vector<std::string>;

// A free-standing entry at path, as a parsed record or peer dictionary makes
// one.
VavoFileEntry EntryAt(const char* path, int64_t time = 100) {
  VavoFileEntry entry;
  entry.GetOrCreateLocation().path = PathVector(path);
  entry.time = time;
  return entry;
}

class VavoFileEntryTreeTest : public testing::Test {
 protected:
  VavoFileEntryTreeTest() : tree_(TestHashProvider(), '/') { tree_.CreateRoot("/data"); }

  void Add(std::initializer_list<const char*> paths) {
    for (const char* path : paths) ASSERT_NE(tree_.AddEntry(EntryAt(path)), nullptr) << path;
  }

  VavoNode* Node(const char* path) const {
    VavoNode* node = tree_.FindNode(path);
    EXPECT_NE(node, nullptr) << path;
    return node;
  }

  VavoFileEntry* Entry(const char* path) const { return Node(path)->GetData(); }

  // The paths on the node list after the root, in order.
  Strings NodeList() const {
    Strings paths;
    for (auto it = tree_.Begin(); it != tree_.End(); it.Next()) paths.push_back(it.Get()->GetPath('/'));
    return paths;
  }

  VavoFileEntryTree tree_;
};

TEST_F(VavoFileEntryTreeTest, FindNode) {
  Add({"a", "a/b", "c"});
  const struct {
    const char* path;
    const VavoNode* node;
  } cases[] = {
      {"/", tree_.GetRoot()}, {"", tree_.GetRoot()}, {"///", tree_.GetRoot()}, {"a", Node("a")},
      {"/a/b/", Node("a/b")}, {"a//b", Node("a/b")}, {"A", nullptr},           {"a/c", nullptr},
      {"a/b/x", nullptr},     {"x/b", nullptr},      {"ab", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_.FindNode(c.path), c.node) << c.path;
}

TEST_F(VavoFileEntryTreeTest, ChildrenAreSortedAndTheNodeListKeepsCreationOrder) {
  Add({"b", "a", "C"});
  Strings children;
  for (const auto* child : tree_.GetRoot()->GetChildren()) children.push_back(child->GetName());
  EXPECT_EQ(children, (Strings{"C", "a", "b"}));
  EXPECT_EQ(NodeList(), (Strings{"b", "a", "C"}));
  EXPECT_EQ(tree_.GetTail(), Node("C"));
  EXPECT_EQ(tree_.GetRoot()->GetPrev(), nullptr);
}

TEST_F(VavoFileEntryTreeTest, AddEntryNeedsTheParent) {
  EXPECT_EQ(tree_.AddEntry(EntryAt("x/y")), nullptr);
  EXPECT_EQ(tree_.AddEntry(VavoFileEntry()), nullptr);  // no path at all
  EXPECT_EQ(tree_.GetNodeCount(), 1u);
  EXPECT_EQ(tree_.GetNextSerial(), 0u);
  EXPECT_TRUE(tree_.GetRoot()->GetChildren().IsEmpty());

  Add({"x"});
  VavoFileEntry* y = tree_.AddEntry(EntryAt("x/y"));
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->node, Node("x/y"));
  EXPECT_EQ(y->GetExtra(), nullptr);  // bound: no stored path
  EXPECT_EQ(y->GetPath(), "x/y");
}

TEST_F(VavoFileEntryTreeTest, AddEntryOfAPresentPathUpdatesTheEntryInPlace) {
  VavoFileEntry* first = tree_.AddEntry(EntryAt("a", 500));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->serial, 0);
  EXPECT_EQ(tree_.GetMaxTime(), 500);

  VavoFileEntry update = EntryAt("a", 400);
  update.size = 77;
  EXPECT_EQ(tree_.AddEntry(update), first);
  EXPECT_EQ(first->size, 77);
  EXPECT_EQ(first->time, 400);
  EXPECT_EQ(first->serial, 0);
  EXPECT_EQ(tree_.GetNextSerial(), 1u);
  EXPECT_EQ(tree_.GetNodeCount(), 2u);
  EXPECT_EQ(tree_.GetMaxTime(), 500);

  EXPECT_EQ(tree_.AddEntry(EntryAt("a", 600)), first);
  EXPECT_EQ(tree_.GetMaxTime(), 600);
  // The source stays the caller's and free-standing.
  EXPECT_EQ(update.node, nullptr);
}

TEST_F(VavoFileEntryTreeTest, CountsSerialsAndDeletion) {
  EXPECT_EQ(tree_.GetNodeCount(), 1u);
  Add({"a", "a/b", "c"});
  EXPECT_EQ(tree_.GetNodeCount(), 4u);
  EXPECT_EQ(tree_.GetNextSerial(), 3u);
  EXPECT_EQ(Entry("a")->serial, 0);
  EXPECT_EQ(Entry("a/b")->serial, 1);
  EXPECT_EQ(Entry("c")->serial, 2);

  tree_.DeleteNode(Node("a"));
  EXPECT_EQ(tree_.GetNodeCount(), 2u);
  EXPECT_EQ(NodeList(), Strings{"c"});
  EXPECT_EQ(tree_.FindNode("a/b"), nullptr);
  EXPECT_TRUE(tree_.GetRoot()->GetFlags() & VavoNode::kSubtreeDirty);

  // Serials are never reused.
  Add({"a"});
  EXPECT_EQ(Entry("a")->serial, 3);
  EXPECT_EQ(tree_.GetNodeCount(), 3u);
}

TEST_F(VavoFileEntryTreeTest, TheNodeListFollowsDeletions) {
  Add({"a", "b", "b/x", "c", "d"});
  tree_.DeleteNode(Node("d"));  // the tail
  EXPECT_EQ(tree_.GetTail(), Node("c"));
  tree_.DeleteNode(Node("b"));  // the middle, with a child
  EXPECT_EQ(NodeList(), (Strings{"a", "c"}));
  Add({"e"});
  EXPECT_EQ(NodeList(), (Strings{"a", "c", "e"}));
  EXPECT_EQ(Node("e")->GetPrev(), Node("c"));
  tree_.DeleteNode(Node("a"));  // the first after the root
  EXPECT_EQ(tree_.GetRoot()->GetNext(), Node("c"));
  EXPECT_EQ(Node("c")->GetPrev(), tree_.GetRoot());
  tree_.DeleteNode(Node("c"));
  tree_.DeleteNode(Node("e"));
  EXPECT_EQ(tree_.GetTail(), tree_.GetRoot());
  EXPECT_EQ(tree_.Begin(), tree_.End());
  EXPECT_EQ(tree_.GetNodeCount(), 1u);
}

TEST_F(VavoFileEntryTreeTest, DeletingTheRootEmptiesTheTree) {
  Add({"a", "a/b", "c"});
  Entry("c")->GetOrCreateExtra().link_content = "target";  // heap memory the entry must free
  tree_.DeleteNode(tree_.GetRoot());
  EXPECT_EQ(tree_.GetRoot(), nullptr);
  EXPECT_EQ(tree_.GetTail(), nullptr);
  EXPECT_EQ(tree_.GetNodeCount(), 0u);
}

// The walk yields the start's subtree, parents first and siblings in name
// order, and never steps out of it: not to the start's siblings, not to the
// siblings of its parent when the start is the last child.
TEST_F(VavoFileEntryTreeTest, DepthFirstWalkStaysInTheStartsSubtree) {
  Add({"c", "a", "a/x", "a/x/q", "a/x/p", "a/x/p/p1", "a/1", "b", "b/b1", "0"});
  using Walk = VavoNodeBase<VavoFileEntry>::_d_iterator;
  const auto walk = [](VavoNodeBase<VavoFileEntry>* start, VavoNodeBase<VavoFileEntry>::Filter filter = {}) {
    Strings paths;
    for (Walk it(start, std::move(filter)); !it.AtEnd(); ++it) paths.push_back(it.Get()->GetPath('/'));
    return paths;
  };
  const struct {
    const char* start;  // null: a null node
    Strings visited;
  } cases[] = {
      {"a/1", {"a/1"}},  // a leaf with a next sibling
      {"c", {"c"}},      // the root's last child, a leaf
      {"a/x/p/p1", {"a/x/p/p1"}},
      {"a/x/p", {"a/x/p", "a/x/p/p1"}},
      // The last child of a, itself a folder: neither b nor c follow.
      {"a/x", {"a/x", "a/x/p", "a/x/p/p1", "a/x/q"}},
      {"a", {"a", "a/1", "a/x", "a/x/p", "a/x/p/p1", "a/x/q"}},
      {"b", {"b", "b/b1"}},
      // The root itself is never visited.
      {"/", {"0", "a", "a/1", "a/x", "a/x/p", "a/x/p/p1", "a/x/q", "b", "b/b1", "c"}},
      {nullptr, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(walk(c.start ? Node(c.start) : nullptr), c.visited) << (c.start ? c.start : "null");
  }

  // The filter sees each node's entry; a refused folder is neither yielded
  // nor entered, and the walk goes on after it.
  Entry("a/x")->time = 7;
  Entry("b/b1")->time = 7;
  const auto recent = [](const VavoFileEntry* entry) { return entry->time != 7; };
  EXPECT_EQ(walk(tree_.GetRoot(), recent), (Strings{"0", "a", "a/1", "b", "c"}));
  EXPECT_EQ(walk(Node("a"), recent), (Strings{"a", "a/1"}));
}

TEST_F(VavoFileEntryTreeTest, PathsAndNamesOnDisk) {
  Add({"a", "a/b"});
  EXPECT_FALSE(tree_.HasNamesOnDisk());
  Node("a")->SetNameOnDisk("A");
  EXPECT_TRUE(tree_.HasNamesOnDisk());

  const VavoNode* b = Node("a/b");
  EXPECT_EQ(b->GetPath('/'), "a/b");
  EXPECT_EQ(b->GetPath('\\'), "a\\b");
  EXPECT_EQ(b->GetNameOnDiskPath(), "/data/A/b");
  EXPECT_EQ(tree_.GetRoot()->GetPath('/'), "");
  EXPECT_EQ(tree_.GetRoot()->GetNameOnDiskPath(), "/data");
  EXPECT_EQ(BuildEntryPathVector(b).tokens, (Strings{"a", "b"}));
  EXPECT_TRUE(BuildEntryPathVector(tree_.GetRoot()).tokens.empty());

  tree_.SetRootName("/mnt/moved");
  EXPECT_STREQ(tree_.GetRoot()->GetName(), "/mnt/moved");
  EXPECT_EQ(b->GetNameOnDiskPath(), "/mnt/moved/A/b");
}

TEST_F(VavoFileEntryTreeTest, CollectAncestors) {
  Add({"a", "a/b", "a/b/c"});
  std::vector<VavoNode*> list = {tree_.GetRoot()};
  Node("a/b/c")->CollectAncestors(&list);
  EXPECT_EQ(list, (std::vector<VavoNode*>{tree_.GetRoot(), Node("a"), Node("a/b"), Node("a/b/c")}));
  list.clear();
  tree_.GetRoot()->CollectAncestors(&list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(Node("a/b/c")->GetRoot(), tree_.GetRoot());
  EXPECT_EQ(Node("a/b/c")->GetTree(), &tree_);
}

// A loaded entry: made in the tree's pool, bound to no node.
VavoFileEntry* LoadedEntry(VavoFileEntryTree& tree, const char* path, bool changed) {
  auto* entry = TreeNew<VavoFileEntry>(tree.GetAllocator());
  entry->GetOrCreateLocation().path = PathVector(path);
  entry->SetFlag(VavoFileEntry::kChanged, changed);
  return entry;
}

TEST_F(VavoFileEntryTreeTest, AttachEntryKeepsTheChangedFlag) {
  Add({"a"});
  for (const bool changed : {false, true}) {
    const std::string path = changed ? "a/changed" : "a/loaded";
    VavoFileEntry* entry = LoadedEntry(tree_, path.c_str(), changed);
    const uint32_t serial = tree_.GetNextSerial();
    const uint32_t count = tree_.GetNodeCount();
    ASSERT_TRUE(tree_.AttachEntry(entry));
    VavoNode* node = Node(path.c_str());
    EXPECT_EQ(node->GetData(), entry);
    EXPECT_EQ(entry->node, node);
    EXPECT_EQ(entry->HasFlag(VavoFileEntry::kChanged), changed);
    EXPECT_EQ(entry->serial, int32_t(serial));
    EXPECT_EQ(tree_.GetNextSerial(), serial + 1);
    EXPECT_EQ(tree_.GetNodeCount(), count + 1);
    EXPECT_EQ(tree_.GetTail(), node);
    EXPECT_EQ(entry->GetPath(), path);
  }
}

TEST_F(VavoFileEntryTreeTest, AttachEntryMovesTheNameOnDiskToTheNode) {
  VavoFileEntry* entry = LoadedEntry(tree_, "name", false);
  entry->GetOrCreateLocation().disk_path = PathVector("NAME");
  ASSERT_TRUE(tree_.AttachEntry(entry));
  EXPECT_STREQ(Node("name")->GetNameOnDisk(), "NAME");
  EXPECT_TRUE(tree_.HasNamesOnDisk());
  EXPECT_FALSE(entry->HasFlag(VavoFileEntry::kChanged));
}

TEST_F(VavoFileEntryTreeTest, AttachEntryRefusesAMissingParent) {
  // A missing parent folder, and a record without any path.
  for (const char* path : {"x/y", ""}) {
    CaptureLog log;
    VavoFileEntry* entry = LoadedEntry(tree_, path, false);
    EXPECT_FALSE(tree_.AttachEntry(entry)) << path;
    EXPECT_TRUE(log.Contains("assert failed entries/vavo_file_entry_tree.cc")) << path;
    EXPECT_EQ(entry->node, nullptr);
    EXPECT_EQ(tree_.GetNextSerial(), 0u);
    EXPECT_EQ(tree_.GetNodeCount(), 1u);
    EXPECT_TRUE(tree_.GetRoot()->GetChildren().IsEmpty());
    TreeDelete(tree_.GetAllocator(), entry);
  }
}

TEST_F(VavoFileEntryTreeTest, AttachEntryReplacesAnEntryOfTheSamePath) {
  CaptureLog log;
  VavoFileEntry* first = LoadedEntry(tree_, "a", false);
  // Heap memory of its own, which must be given back when it is replaced.
  first->GetOrCreateExtra().link_content = "target";
  ASSERT_TRUE(tree_.AttachEntry(first));
  EXPECT_FALSE(log.Contains("assert failed"));

  VavoFileEntry* second = LoadedEntry(tree_, "a", false);
  second->size = 5;
  ASSERT_TRUE(tree_.AttachEntry(second));
  EXPECT_TRUE(log.Contains("assert failed entries/vavo_file_entry_tree.cc"));
  EXPECT_EQ(Entry("a"), second);
  EXPECT_EQ(second->serial, 1);
  EXPECT_EQ(tree_.GetNextSerial(), 2u);
  // One node, as before: a replaced entry adds none.
  EXPECT_EQ(tree_.GetNodeCount(), 2u);
  EXPECT_EQ(NodeList(), Strings{"a"});
}

using VavoFileEntryTreeDeathTest = VavoFileEntryTreeTest;

TEST_F(VavoFileEntryTreeDeathTest, CreateRootOnlyOnAFreshPool) {
  const char* const report = "assert failed entries/vavo_file_entry_tree.cc";
  EXPECT_DEATH(tree_.CreateRoot("again"), report);
  EXPECT_DEATH(
      {
        VavoFileEntryTree tree(TestHashProvider(), '/');
        tree.GetMemAllocator().Alloc(8);
        tree.CreateRoot("/data");
      },
      report);
}

TEST(VavoFileEntryTree, TheBlockSizeIsSetBeforeTheRoot) {
  VavoFileEntryTree tree(TestHashProvider(), '/');
  EXPECT_EQ(tree.GetAllocatedSize(), 0u);
  tree.GetMemAllocator().SetBlockSize(4096);
  tree.CreateRoot("/data");
  EXPECT_EQ(tree.GetAllocatedSize(), 4096u);
  for (int i = 0; i < 40; ++i) {
    VavoFileEntry entry = EntryAt(std::to_string(i).c_str());
    ASSERT_NE(tree.AddEntry(entry), nullptr);
  }
  EXPECT_GT(tree.GetAllocatedSize(), 4096u);
  EXPECT_EQ(tree.GetAllocatedSize() % 4096, 0u);
}

// Change marks. Every node starts with all three; Clean() clears what can
// be cleared without hashing (the node hashes and node_changed).
class VavoNodeMarksTest : public VavoFileEntryTreeTest {
 protected:
  VavoNodeMarksTest() {
    Add({"a", "a/b", "a/b/c", "a/x", "d"});
    Clean();
  }

  void Clean() {
    const std::array<uint8_t, 20> hash{1};
    // Setting a hash marks the ancestors changed: all hashes first.
    for (VavoNode* node = tree_.GetRoot(); node; node = node->GetNext()) node->SetHash(hash);
    for (VavoNode* node = tree_.GetRoot(); node; node = node->GetNext()) node->SetChanged(false);
  }

  // The paths whose nodes carry mark, the root as "".
  Strings Marked(uint8_t mark) const {
    Strings paths;
    for (VavoNode* node = tree_.GetRoot(); node; node = node->GetNext()) {
      if (node->GetFlags() & mark) paths.push_back(node->GetPath('/'));
    }
    return paths;
  }
};

TEST_F(VavoNodeMarksTest, ANewNodeHasEveryMark) {
  Add({"n"});
  EXPECT_EQ(Node("n")->GetFlags(), VavoNode::kHashDirty | VavoNode::kSubtreeDirty | VavoNode::kNodeChanged);
}

TEST_F(VavoNodeMarksTest, AChangedEntryMarksItsNodeAndEveryAncestor) {
  EXPECT_TRUE(Marked(VavoNode::kHashDirty).empty());
  EXPECT_TRUE(Marked(VavoNode::kNodeChanged).empty());

  Entry("a/b/c")->SetMTime(12345);
  EXPECT_EQ(Marked(VavoNode::kHashDirty), Strings{"a/b/c"});
  EXPECT_EQ(Marked(VavoNode::kNodeChanged), (Strings{"", "a", "a/b", "a/b/c"}));
  EXPECT_EQ(Marked(VavoNode::kSubtreeDirty), (Strings{"", "a", "a/b", "a/b/c", "a/x", "d"}));
}

TEST_F(VavoNodeMarksTest, AMarkedNodeDoesNotWalkAgain) {
  Entry("a/b")->SetMTime(1);
  tree_.GetRoot()->SetChanged(false);
  Entry("a/b")->SetMTime(2);
  EXPECT_EQ(Marked(VavoNode::kNodeChanged), (Strings{"a", "a/b"}));
  // The forced mark runs up all the same.
  Entry("a/b")->ForceMarkNodeChanged();
  EXPECT_EQ(Marked(VavoNode::kNodeChanged), (Strings{"", "a", "a/b"}));
}

TEST_F(VavoNodeMarksTest, SetChanged) {
  Node("a/b")->SetChanged(true);
  EXPECT_EQ(Marked(VavoNode::kNodeChanged), (Strings{"", "a", "a/b"}));
  EXPECT_TRUE(Marked(VavoNode::kHashDirty).empty());
  // Clearing touches the one node.
  Node("a")->SetChanged(false);
  EXPECT_EQ(Marked(VavoNode::kNodeChanged), (Strings{"", "a/b"}));
  // Already set: nothing runs up.
  Node("a/b")->SetChanged(true);
  EXPECT_EQ(Marked(VavoNode::kNodeChanged), (Strings{"", "a/b"}));

  Clean();
  Entry("d")->SetNodesChanged();
  EXPECT_EQ(Marked(VavoNode::kNodeChanged), (Strings{"", "d"}));
}

TEST_F(VavoNodeMarksTest, SetHash) {
  Entry("a/x")->SetPerm(0644);
  ASSERT_TRUE(Entry("a/x")->IsNodeHashDirty());
  const std::array<uint8_t, 32> hash{9, 8, 7};
  Node("a/x")->SetHash(hash);
  EXPECT_FALSE(Entry("a/x")->IsNodeHashDirty());
  EXPECT_EQ(Node("a/x")->GetHash().ToBytes(), ByteVector(hash.data(), hash.size()));
  EXPECT_EQ(Marked(VavoNode::kNodeChanged), (Strings{"", "a", "a/x"}));
  EXPECT_TRUE(Marked(VavoNode::kHashDirty).empty());
}

TEST_F(VavoNodeMarksTest, DestroyedNodesMarkTheirAncestors) {
  tree_.DeleteNode(Node("a/b/c"));
  EXPECT_EQ(Marked(VavoNode::kNodeChanged), (Strings{"", "a", "a/b"}));
}

TEST_F(VavoNodeMarksTest, AnEntryAlsoInAnIndexMarksBothNodes) {
  // An index tree whose node points at the main tree's entry.
  VavoFileEntryTree index(TestHashProvider(), '/');
  index.CreateRoot("index");
  auto* indexed = static_cast<VavoNode*>(index.AddChild(index.GetRoot(), "E"));
  VavoFileEntry* entry = Entry("d");
  indexed->SetData(entry);
  entry->encrypted_node = indexed;
  indexed->SetHash(std::array<uint8_t, 20>{});
  indexed->SetChanged(false);
  index.GetRoot()->SetChanged(false);

  entry->SetMTime(7);
  EXPECT_TRUE(indexed->IsHashDirty());
  EXPECT_TRUE(index.GetRoot()->GetFlags() & VavoNode::kNodeChanged);
  EXPECT_EQ(Marked(VavoNode::kHashDirty), Strings{"d"});

  // The index's node lets go of the entry without destroying it.
  index.DeleteNode(indexed);
  EXPECT_EQ(entry->encrypted_node, nullptr);
  EXPECT_EQ(Entry("d"), entry);
  EXPECT_EQ(entry->mtime, 7);
}

}  // namespace

}  // namespace zuza
