#include "entries/vavo_tree.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "entries/mem_allocator.h"
#include "files/token_vector.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// A payload that counts its destructions.
struct Item {
  Item(std::string path, int* destroyed) : path(std::move(path)), destroyed(destroyed) {}
  ~Item() { ++*destroyed; }
  std::string path;
  int* destroyed;
};

using Tree = VavoTree<Item>;
using Node = Tree::Node;
using Strings = std::vector<std::string>;

// The generic tree runs in the pool and on the plain heap alike.
class VavoTreeTest : public testing::TestWithParam<bool> {
 protected:
  VavoTreeTest() : tree_('/', GetParam() ? std::make_unique<MemAllocator<512u, 32u>>() : nullptr) {
    tree_.CreateRoot("/data");
  }

  // Adds every path, each node holding its path as payload.
  void Add(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
      Node* node = tree_.GetRoot();
      for (const std::string& name : TokenVector(path, '/').tokens) node = tree_.AddChild(node, name);
      ASSERT_EQ(node->SetData(TreeNew<Item>(tree_.GetAllocator(), path, &destroyed_)), nullptr);
    }
  }

  Node* Find(const char* path) const {
    Node* node = tree_.GetRoot();
    for (const std::string& name : TokenVector(path, '/').tokens) {
      if (!node) break;
      node = node->FindChild(name);
    }
    return node;
  }

  static Strings ChildNames(const Node* node) {
    Strings names;
    for (const Node* child : node->GetChildren()) names.push_back(child->GetName());
    return names;
  }

  Tree tree_;
  int destroyed_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Memory, VavoTreeTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Pool" : "Heap"; });

TEST_P(VavoTreeTest, ChildrenAreSortedBytewise) {
  Add({"b", "a", "C", "a/x"});
  EXPECT_EQ(ChildNames(tree_.GetRoot()), (Strings{"C", "a", "b"}));
  EXPECT_EQ(Find("a")->GetData()->path, "a");
  EXPECT_EQ(Find("a/x")->GetParent(), Find("a"));
  EXPECT_EQ(Find("A"), nullptr);
  EXPECT_EQ(Find("B"), nullptr);  // between C and a
  EXPECT_EQ(Find("0"), nullptr);  // before the first
  EXPECT_EQ(Find("c"), nullptr);  // after the last
  // A present name gives the same node back.
  EXPECT_EQ(tree_.AddChild(tree_.GetRoot(), "a"), Find("a"));
  EXPECT_EQ(tree_.GetRoot()->GetChildren().GetCount(), 3u);
}

TEST_P(VavoTreeTest, ManyChildrenStaySortedAndGrowSixteenAtATime) {
  Node* root = tree_.GetRoot();
  EXPECT_EQ(root->GetChildren().GetCapacity(), 0u);
  // Inserted out of order: 7, 14, 21, ... modulo 37.
  for (int i = 1; i <= 36; ++i) {
    tree_.AddChild(root, std::to_string(100 + i * 7 % 37));
    EXPECT_EQ(root->GetChildren().GetCapacity(), i <= 16 ? 16u : i <= 32 ? 32u : 48u) << i;
  }
  const Strings names = ChildNames(root);
  ASSERT_EQ(names.size(), 36u);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], std::to_string(101 + i));
  for (const std::string& name : names) EXPECT_EQ(root->FindChild(name)->GetName(), name);
}

TEST_P(VavoTreeTest, DeleteNodeDestroysTheSubtree) {
  Add({"a", "a/x", "a/x/y", "b", "c"});
  tree_.DeleteNode(Find("a"));
  EXPECT_EQ(destroyed_, 3);
  EXPECT_EQ(ChildNames(tree_.GetRoot()), (Strings{"b", "c"}));
  tree_.DeleteNode(Find("c"));
  EXPECT_EQ(ChildNames(tree_.GetRoot()), (Strings{"b"}));
  tree_.DeleteNode(tree_.GetRoot());
  EXPECT_EQ(tree_.GetRoot(), nullptr);
  EXPECT_EQ(destroyed_, 5);
}

TEST_P(VavoTreeTest, TheTreeDestroysEveryPayload) {
  int destroyed = 0;
  {
    Tree tree('/', GetParam() ? std::make_unique<MemAllocator<512u, 32u>>() : nullptr);
    tree.CreateRoot("r");
    Node* a = tree.AddChild(tree.GetRoot(), "a");
    a->SetData(TreeNew<Item>(tree.GetAllocator(), "a", &destroyed));
    tree.AddChild(a, "b")->SetData(TreeNew<Item>(tree.GetAllocator(), "a/b", &destroyed));
  }
  EXPECT_EQ(destroyed, 2);
}

TEST_P(VavoTreeTest, PathsAndNamesOnDisk) {
  Add({"a", "a/b"});
  Find("a")->SetNameOnDisk("A");
  const Node* b = Find("a/b");
  EXPECT_EQ(b->GetPath('/'), "a/b");
  EXPECT_EQ(b->GetPath('\\'), "a\\b");
  EXPECT_EQ(Find("a")->GetPath('/'), "a");
  EXPECT_EQ(b->GetNameOnDiskPath(), "/data/A/b");
  EXPECT_EQ(tree_.GetRoot()->GetPath('/'), "");
  EXPECT_EQ(tree_.GetRoot()->GetNameOnDiskPath(), "/data");
  // The generic node does not tell the tree.
  EXPECT_FALSE(tree_.HasNamesOnDisk());

  tree_.GetRoot()->SetNameOnDisk("/mnt/x");
  EXPECT_EQ(b->GetNameOnDiskPath(), "/mnt/x/A/b");

  EXPECT_EQ(b->GetNameOnDisk(), nullptr);
  Find("a")->SetNameOnDisk("");
  EXPECT_STREQ(Find("a")->GetNameOnDisk(), "");
}

// The paths the depth-first walk visits.
Strings Walk(Node* start, Node::Filter filter = {}) {
  Strings visited;
  for (Node::_d_iterator it(start, std::move(filter)); !it.AtEnd(); ++it)
    visited.push_back(it.Get()->GetData()->path);
  return visited;
}

TEST_P(VavoTreeTest, DepthFirstWalk) {
  Add({"b", "b/b1", "a", "a/a2", "a/a1", "a/a1/a11", "a/a1/a12", "c"});
  const auto rejecting = [](const char* path) {
    return [path](const Item* item) { return item->path != path; };
  };
  const struct {
    const char* start;
    Node::Filter filter;
    Strings visited;
  } cases[] = {
      {"", {}, {"a", "a/a1", "a/a1/a11", "a/a1/a12", "a/a2", "b", "b/b1", "c"}},
      {"a", {}, {"a", "a/a1", "a/a1/a11", "a/a1/a12", "a/a2"}},
      {"a/a1", {}, {"a/a1", "a/a1/a11", "a/a1/a12"}},
      {"a/a2", {}, {"a/a2"}},
      {"b/b1", {}, {"b/b1"}},
      // The first position is not filtered, but a rejected node is not entered.
      {"", rejecting("a"), {"a", "b", "b/b1", "c"}},
      {"a", rejecting("a"), {"a"}},
      {"", rejecting("a/a1"), {"a", "a/a2", "b", "b/b1", "c"}},
      {"", rejecting("a/a12"), {"a", "a/a1", "a/a1/a11", "a/a1/a12", "a/a2", "b", "b/b1", "c"}},
      {"", rejecting("a/a1/a12"), {"a", "a/a1", "a/a1/a11", "a/a2", "b", "b/b1", "c"}},
      {"", rejecting("c"), {"a", "a/a1", "a/a1/a11", "a/a1/a12", "a/a2", "b", "b/b1"}},
      {"", [](const Item* item) { return item->path.size() == 1; }, {"a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Walk(Find(c.start), c.filter), c.visited) << c.start;
}

TEST_P(VavoTreeTest, DepthFirstWalkSkipsARejectedFirstChild) {
  Add({"0", "a", "a/a1", "b"});
  const auto not_a = [](const Item* item) { return item->path != "a"; };
  EXPECT_EQ(Walk(tree_.GetRoot(), not_a), (Strings{"0", "b"}));
  EXPECT_EQ(Walk(tree_.GetRoot()), (Strings{"0", "a", "a/a1", "b"}));
}

TEST_P(VavoTreeTest, DepthFirstWalkOfAnEmptyTree) {
  EXPECT_TRUE(Walk(tree_.GetRoot()).empty());
}

TEST(VavoNodeArray, ADuplicateNameIsRefused) {
  CaptureLog log;
  VavoNodeArray<Item> children(nullptr);
  auto* first = TreeNew<VavoNodeBase<Item>>(nullptr, nullptr, nullptr, "x");
  auto* second = TreeNew<VavoNodeBase<Item>>(nullptr, nullptr, nullptr, "x");
  EXPECT_TRUE(children.Insert(first));
  EXPECT_FALSE(children.Insert(second));
  EXPECT_TRUE(log.Contains("assert failed entries/vavo_node_array.h"));
  EXPECT_EQ(children.GetCount(), 1u);
  EXPECT_EQ(children[0], first);
  TreeDelete<VavoNodeBase<Item>>(nullptr, second);
}

}  // namespace

}  // namespace zuza
