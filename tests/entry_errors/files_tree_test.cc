#include "entry_errors/files_tree.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

using Names = std::vector<std::string>;

constexpr char kAssert[] = "assert failed entry_errors/files_tree.cc:";

// The tree with a file at each path ("a/b/c.txt"), finalised.
std::shared_ptr<FilesTree> TreeOf(const Names& paths) {
  auto tree = std::make_shared<FilesTree>();
  for (const std::string& path : paths) {
    FilesTree* node = tree.get();
    std::shared_ptr<FilesTree> child;
    size_t begin = 0;
    for (size_t slash; (slash = path.find('/', begin)) != std::string::npos; begin = slash + 1) {
      child = node->GetOrCreateChild(path.substr(begin, slash - begin));
      node = child.get();
    }
    node->AddFileName(path.substr(begin));
  }
  tree->Finalize();
  return tree;
}

// The texts of the list under key; nullopt when there is no such list.
std::optional<Names> ListOf(const BencodedDict& dict, const char* key) {
  const BencodedList* list = dict.GetListConst(key);
  if (!list) return std::nullopt;
  Names names;
  for (size_t i = 0; i < list->Size(); ++i) names.push_back(list->GetString(i));
  return names;
}

std::string Json(const FilesTree& tree, bool recursive, uint64_t start = 0, uint64_t count = 0) {
  BencodedDict dict;
  tree.List(&dict, recursive, start, count);
  return dict.ToJson();
}

TEST(FilesTreeTest, ListsFoldersThenFilesInNameOrder) {
  FilesTree tree;
  tree.GetOrCreateChild("b");
  tree.GetOrCreateChild("a");
  EXPECT_TRUE(tree.AddFileName("y"));
  EXPECT_TRUE(tree.AddFileName("x"));
  EXPECT_FALSE(tree.AddFileName("x"));
  EXPECT_EQ(tree.Finalize(), 2u) << "folders are not counted";
  BencodedDict dict;
  tree.List(&dict, false, 0, 0);
  EXPECT_EQ(ListOf(dict, "folders"), (Names{"a", "b"}));
  EXPECT_EQ(ListOf(dict, "files"), (Names{"x", "y"}));
}

TEST(FilesTreeTest, NamesOrderBytewise) {
  std::shared_ptr<FilesTree> tree = TreeOf({"b", "B", "\xc3\xa9", "a b", "a"});
  BencodedDict dict;
  tree->List(&dict, false, 0, 0);
  EXPECT_EQ(ListOf(dict, "files"), (Names{"B", "a", "a b", "b", "\xc3\xa9"}));
}

TEST(FilesTreeTest, Pages) {
  // Three folders and four files.
  std::shared_ptr<FilesTree> tree = TreeOf({"f1/x", "f2/x", "f3/x", "a", "b", "c", "d"});
  struct Case {
    uint64_t start;
    uint64_t count;
    Names folders;
    std::optional<Names> files;  // nullopt: no "files" key
  };
  const Case cases[] = {
      {0, 0, {"f1", "f2", "f3"}, Names{"a", "b", "c", "d"}},
      {1, 0, {"f2", "f3"}, Names{"a", "b", "c", "d"}},
      {2, 3, {"f3"}, Names{"a", "b"}},
      {5, 3, {}, Names{"c", "d"}},
      {3, 2, {}, Names{"a", "b"}},
      {0, 2, {"f1", "f2"}, std::nullopt},
      {0, 3, {"f1", "f2", "f3"}, std::nullopt},
      {0, 4, {"f1", "f2", "f3"}, Names{"a"}},
      {6, 5, {}, Names{"d"}},
      {7, 1, {}, Names{}},
      {100, 0, {}, Names{}},
  };
  for (const Case& c : cases) {
    BencodedDict dict;
    tree->List(&dict, false, c.start, c.count);
    EXPECT_EQ(ListOf(dict, "folders"), c.folders) << c.start << "+" << c.count;
    EXPECT_EQ(ListOf(dict, "files"), c.files) << c.start << "+" << c.count;
  }
}

TEST(FilesTreeTest, RecursiveListingIgnoresCountForFolders) {
  std::shared_ptr<FilesTree> tree = TreeOf({"p/q/z", "r/w", "s", "t"});
  EXPECT_EQ(Json(*tree, true, 0, 1),
            R"({"files":["s"],"folders":[{"name":"p","tree":{"files":[],"folders":[{"name":"q","tree":)"
            R"({"files":["z"],"folders":[]}}]}},{"name":"r","tree":{"files":["w"],"folders":[]}}]})");
  EXPECT_EQ(Json(*tree, true, 1, 0),
            R"({"files":["s","t"],"folders":[{"name":"r","tree":{"files":["w"],"folders":[]}}]})");
}

TEST(FilesTreeTest, FinalizeCountsFilesAndRebuildsChangedNodes) {
  FilesTree empty_folders;
  empty_folders.GetOrCreateChild("a")->GetOrCreateChild("b");
  empty_folders.GetOrCreateChild("c");
  EXPECT_EQ(empty_folders.Finalize(), 0u);

  std::shared_ptr<FilesTree> tree = TreeOf({"a/b/1", "a/b/2", "a/3", "4"});
  EXPECT_EQ(tree->Finalize(), 4u);
  EXPECT_EQ(tree->FindChild("a"), tree->GetOrCreateChild("a")) << "an existing child is not replaced";
  tree->FindChild("a")->FindChild("b")->AddFileName("5");
  EXPECT_TRUE(tree->EraseFileName("4"));
  EXPECT_FALSE(tree->EraseFileName("4"));
  tree->GetOrCreateChild("n");
  EXPECT_EQ(tree->Finalize(), 4u);
  EXPECT_EQ(Json(*tree->FindChild("a")->FindChild("b"), false), R"({"files":["1","2","5"],"folders":[]})");
  EXPECT_EQ(Json(*tree, false), R"({"files":[],"folders":["a","n"]})");
  EXPECT_TRUE(tree->EraseChild("a"));
  EXPECT_FALSE(tree->EraseChild("a"));
  EXPECT_EQ(tree->FindChild("a"), nullptr);
  EXPECT_EQ(tree->Finalize(), 0u);
  EXPECT_EQ(Json(*tree, false), R"({"files":[],"folders":["n"]})");
}

TEST(FilesTreeTest, ListingAChangedTreeIsRefused) {
  std::shared_ptr<FilesTree> tree = TreeOf({"a/1", "2"});
  tree->EraseChild("a");
  CaptureLog log;
  EXPECT_EQ(Json(*tree, false), "{}") << "its name vectors may point at erased names";
  EXPECT_TRUE(log.Contains(kAssert));
}

TEST(FilesTreeTest, MergeSharesTheFoldersItAdds) {
  std::shared_ptr<FilesTree> mine = TreeOf({"x/1", "top"});
  std::shared_ptr<FilesTree> theirs = TreeOf({"x/3", "y/2", "top", "other"});
  mine->Merge(*theirs);
  EXPECT_EQ(mine->Finalize(), 5u);
  EXPECT_EQ(Json(*mine, true), R"({"files":["other","top"],"folders":[{"name":"x","tree":{"files":["1","3"],)"
                               R"("folders":[]}},{"name":"y","tree":{"files":["2"],"folders":[]}}]})");
  EXPECT_EQ(mine->FindChild("y"), theirs->FindChild("y")) << "shared, not copied";
  EXPECT_NE(mine->FindChild("x"), theirs->FindChild("x"));
  EXPECT_EQ(Json(*theirs->FindChild("x"), false), R"({"files":["3"],"folders":[]})")
      << "merged from, not into";

  theirs->FindChild("y")->AddFileName("new");
  mine->Finalize();
  EXPECT_EQ(Json(*mine->FindChild("y"), false), R"({"files":["2","new"],"folders":[]})");
  EXPECT_EQ(mine->Finalize(), 6u);

  // A shared folder then merges into itself.
  const std::string before = Json(*mine, true);
  mine->Merge(*theirs);
  mine->Merge(*mine);
  EXPECT_EQ(Json(*mine, true), before);
}

TEST(FilesTreeTest, RemovePathDetachesAndPrunes) {
  std::shared_ptr<FilesTree> tree =
      TreeOf({"a/b/c.txt", "d.txt", "e/f.txt", "e/g.txt", "h/i/j.txt", "h/k.txt"});

  std::shared_ptr<FilesTree> a = tree->RemovePath(Names{"a", "b", "c.txt"});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Json(*a, true), R"({"files":[],"folders":[{"name":"a","tree":{"files":[],"folders":[{"name":"b",)"
                            R"("tree":{"files":["c.txt"],"folders":[]}}]}}]})");
  EXPECT_EQ(a->Finalize(), 1u);
  EXPECT_EQ(tree->FindChild("a"), nullptr) << "a held no other file";
  EXPECT_EQ(tree->Finalize(), 5u);

  std::shared_ptr<FilesTree> f = tree->RemovePath(Names{"e", "f.txt"});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Json(*f, true),
            R"({"files":[],"folders":[{"name":"e","tree":{"files":["f.txt"],"folders":[]}}]})");
  EXPECT_EQ(Json(*tree->FindChild("e"), false), R"({"files":["g.txt"],"folders":[]})");

  std::shared_ptr<FilesTree> i = tree->RemovePath(Names{"h", "i"});
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(Json(*i, true), R"({"files":[],"folders":[{"name":"h","tree":{"files":[],"folders":[{"name":"i",)"
                            R"("tree":{"files":["j.txt"],"folders":[]}}]}}]})");
  EXPECT_EQ(Json(*tree->FindChild("h"), false), R"({"files":["k.txt"],"folders":[]})");

  std::shared_ptr<FilesTree> d = tree->RemovePath(Names{"d.txt"});
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Json(*d, true), R"({"files":["d.txt"],"folders":[]})");

  std::shared_ptr<FilesTree> e = tree->FindChild("e");
  std::shared_ptr<FilesTree> whole_e = tree->RemovePath(Names{"e"});
  ASSERT_NE(whole_e, nullptr);
  EXPECT_EQ(whole_e->FindChild("e"), e) << "a detached folder moves whole";
  EXPECT_EQ(Json(*tree, true),
            R"({"files":[],"folders":[{"name":"h","tree":{"files":["k.txt"],"folders":[]}}]})");
  EXPECT_EQ(tree->Finalize(), 1u);
}

TEST(FilesTreeTest, RemovePathOfWhatIsNotThere) {
  std::shared_ptr<FilesTree> tree = TreeOf({"a/b/c.txt", "d.txt"});
  struct Case {
    Names path;
    bool asserts;
  };
  const Case cases[] = {
      {{}, false},
      {{"x"}, true},
      {{"x", "y"}, false},
      {{"a", "x"}, true},
      {{"a", "b", "c.txt", "deeper"}, false},
      {{"d.txt", "x"}, false},
  };
  for (const Case& c : cases) {
    CaptureLog log;
    EXPECT_EQ(tree->RemovePath(c.path), nullptr) << testing::PrintToString(c.path);
    EXPECT_EQ(log.Contains(kAssert), c.asserts) << testing::PrintToString(c.path);
  }
  EXPECT_EQ(tree->Finalize(), 2u);
}

TEST(FilesTreeTest, FromDictReadsWhatThereIs) {
  BencodedDict saved;
  BencodedList* folders = saved.AddList("folders");
  BencodedDict* a = folders->AddDict();
  a->SetText("name", "a");
  a->AddDict("tree")->AddList("files")->AppendText("1");
  BencodedDict* unnamed = folders->AddDict();
  unnamed->SetText("name", "");
  unnamed->AddDict("tree")->AddList("files")->AppendText("lost");
  folders->AddDict()->SetText("name", "no tree");
  folders->AddDict()->AddDict("tree")->AddList("files")->AppendText("lost");
  folders->AppendText("paged form");
  BencodedDict* empty = folders->AddDict();
  empty->SetText("name", "empty");
  empty->AddDict("tree");
  BencodedList* files = saved.AddList("files");
  files->AppendText("x");
  files->AppendText("");
  files->AppendInt(7);
  files->AppendText("y");

  FilesTree tree;
  tree.FromDict(saved);
  EXPECT_EQ(tree.Finalize(), 3u);
  EXPECT_EQ(Json(tree, true),
            R"({"files":["x","y"],"folders":[{"name":"a","tree":{"files":["1"],"folders":[]}},)"
            R"({"name":"empty","tree":{"files":[],"folders":[]}}]})");

  FilesTree nothing;
  nothing.FromDict(BencodedDict());
  EXPECT_EQ(nothing.Finalize(), 0u);
  EXPECT_EQ(Json(nothing, true), R"({"files":[],"folders":[]})");
}

TEST(FilesTreeTest, SavedFormReadsBack) {
  std::shared_ptr<FilesTree> tree = TreeOf({"a/b/c", "a/d", "e", "f/g"});
  BencodedDict saved;
  tree->List(&saved, true, 0, 0);
  FilesTree read;
  read.FromDict(saved);
  EXPECT_EQ(read.Finalize(), 4u);
  EXPECT_EQ(Json(read, true), saved.ToJson());

  CaptureLog log;
  read.FromDict(saved);
  EXPECT_TRUE(log.Contains(kAssert)) << "read into a filled tree";
  EXPECT_EQ(read.Finalize(), 4u) << "the same names again";
}

TEST(FilesTreeTest, FirstFileName) {
  struct Case {
    Names paths;
    const char* first;
  };
  const Case cases[] = {
      {{}, ""},
      {{"a/1", "z"}, "z"},
      {{"b/2", "c/1"}, "2"},
      {{"a/b/3", "a/c/1"}, "3"},
      {{"a/b/3", "a/4"}, "4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TreeOf(c.paths)->FirstFileName(), c.first) << testing::PrintToString(c.paths);
  }
  FilesTree only_folders;
  only_folders.GetOrCreateChild("a")->GetOrCreateChild("b");
  EXPECT_EQ(only_folders.FirstFileName(), "");
}

// The node operations, on a folder's entry tree.
class FilesTreeNodeTest : public testing::Test {
 protected:
  FilesTreeNodeTest() { entries_.CreateRoot("/data/f"); }

  VavoNode* Add(const char* path, EntryType type) {
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = type;
    entry.GetOrCreateLocation().path = PathVector(path);
    VavoFileEntry* added = entries_.AddEntry(entry);
    EXPECT_NE(added, nullptr) << path;
    return entries_.FindNode(path);
  }

  VavoFileEntryTree entries_{TestHashProvider(), '/'};
};

TEST_F(FilesTreeNodeTest, AddContainRemove) {
  Add("a", EntryType::kFolder);
  Add("a/b", EntryType::kFolder);
  VavoNode* c = Add("a/b/c.txt", EntryType::kFile);
  VavoNode* d = Add("a/d.txt", EntryType::kFile);
  VavoNode* top = Add("top.txt", EntryType::kFile);
  VavoNode* other = Add("a/b/other.txt", EntryType::kFile);

  FilesTree tree;
  tree.AddNode(*c);
  tree.AddNode(*d);
  tree.AddNode(*top);
  EXPECT_EQ(tree.Finalize(), 3u);
  EXPECT_EQ(Json(tree, true), R"({"files":["top.txt"],"folders":[{"name":"a","tree":{"files":["d.txt"],)"
                              R"("folders":[{"name":"b","tree":{"files":["c.txt"],"folders":[]}}]}}]})");
  for (VavoNode* node : {c, d, top}) EXPECT_TRUE(tree.ContainsNode(*node)) << node->GetName();
  EXPECT_FALSE(tree.ContainsNode(*other)) << "its folder is there, its name is not";
  EXPECT_FALSE(tree.ContainsNode(*entries_.FindNode("a"))) << "a folder is no file";

  EXPECT_FALSE(tree.RemoveNode(*other));
  EXPECT_TRUE(tree.RemoveNode(*c));
  EXPECT_FALSE(tree.ContainsNode(*c));
  EXPECT_EQ(tree.FindChild("a")->FindChild("b"), nullptr) << "b held nothing else";
  EXPECT_NE(tree.FindChild("a"), nullptr) << "a still holds d.txt";
  EXPECT_FALSE(tree.RemoveNode(*c)) << "gone already";
  EXPECT_TRUE(tree.RemoveNode(*d));
  EXPECT_EQ(tree.FindChild("a"), nullptr);
  EXPECT_TRUE(tree.RemoveNode(*top));
  EXPECT_EQ(tree.Finalize(), 0u);
  EXPECT_EQ(Json(tree, true), R"({"files":[],"folders":[]})");
}

TEST_F(FilesTreeNodeTest, RemovingKeepsFoldersThatHoldFolders) {
  Add("a", EntryType::kFolder);
  Add("a/b", EntryType::kFolder);
  Add("a/e", EntryType::kFolder);
  VavoNode* c = Add("a/b/c", EntryType::kFile);
  VavoNode* f = Add("a/e/f", EntryType::kFile);
  FilesTree tree;
  tree.AddNode(*c);
  tree.AddNode(*f);
  EXPECT_TRUE(tree.RemoveNode(*c));
  tree.Finalize();
  EXPECT_EQ(Json(tree, true),
            R"({"files":[],"folders":[{"name":"a","tree":{"files":[],"folders":[{"name":"e",)"
            R"("tree":{"files":["f"],"folders":[]}}]}}]})");
}

TEST_F(FilesTreeNodeTest, TheRootIsRefused) {
  VavoNode* root = entries_.GetRoot();
  FilesTree tree;
  CaptureLog log;
  tree.AddNode(*root);
  EXPECT_TRUE(log.Contains(kAssert));
  EXPECT_EQ(tree.Finalize(), 0u);
  EXPECT_EQ(tree.FirstFileName(), "");
  log.Clear();
  EXPECT_FALSE(tree.RemoveNode(*root));
  EXPECT_TRUE(log.Contains(kAssert));
  log.Clear();
  EXPECT_FALSE(tree.ContainsNode(*root));
  EXPECT_TRUE(log.Contains(kAssert));
}

}  // namespace

}  // namespace zuza
