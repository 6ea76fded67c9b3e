// The tree walk and file exchange of a folder merge, between the entry trees
// of two devices.

#include "peer_messaging/merge_tree_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "entries/vavo_node.h"
#include "peer_messaging/merge_walk_fixture.h"

namespace zuza {
namespace merge_walk {
namespace {

constexpr uint32_t kPeer270 = 0x02070000;
constexpr uint32_t kPeer26x = 0x0206FFFF;
constexpr uint32_t kPeer241 = 0x02040001;
constexpr uint32_t kPeer240 = 0x02040000;

std::string Child(const char* folder, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "%s/c%05d", folder, index);
  return name;
}

// A folder with count empty files below it, the same on both devices. They
// never travel: left unsigned to keep the trees quick to build.
void AddSharedFolder(MergeDevice& a, MergeDevice& b, const char* folder, int count) {
  VavoFileEntry dir = a.Make(folder, EntryType::kFolder, 100);
  a.Put(dir);
  b.Put(dir);
  for (int i = 0; i < count; ++i) {
    VavoFileEntry file = a.Make(Child(folder, i), EntryType::kEmpty, 100, false);
    a.Put(file);
    b.Put(file);
  }
}

BencodedDict GetNodes(std::initializer_list<BencEntity> items) {
  BencodedDict message;
  message.SetStringObj("m", "get_nodes");
  BencodedList* paths = message.AddList("paths");
  for (const BencEntity& item : items) paths->Append(BencEntity(item));
  return message;
}

BencEntity PathFrom(const std::string& path, int64_t from) {
  BencodedDict item;
  item.SetStringObj("path", path);
  if (from != 0) item.SetInt64("from", from);
  return BencEntity(std::move(item));
}

BencEntity Int(int32_t value) {
  BencEntity entity;
  entity.SetInt(value);
  return entity;
}

BencEntity Text(const std::string& text) {
  return BencEntity::MakeString(text.data(), ptrdiff_t(text.size()));
}

BencodedDict GetFiles(const std::vector<std::string>& patterns) {
  BencodedDict message;
  message.SetStringObj("m", "get_files");
  BencodedList* paths = message.AddList("paths");
  for (const std::string& pattern : patterns) paths->AppendString(pattern.data(), ptrdiff_t(pattern.size()));
  return message;
}

// The entry paths of a "files" message, in order.
std::vector<std::string> FilePaths(const BencodedDict& files_message, const FolderKey& key) {
  std::vector<std::string> paths;
  const BencodedList* files = files_message.GetListConst("files");
  if (!files) return paths;
  for (size_t i = 0; i < files->Size(); ++i) {
    VavoFileEntry entry = VavoFileEntry::ConstructFromPeerDict(key, kRootPath, *files->GetDictConst(i),
                                                               PosixAclMode::kOff, '/');
    paths.push_back(entry.GetPath());
  }
  return paths;
}

// ---- node pages ----

class NodePagingTest : public MergeWalkTest {
 protected:
  NodePagingTest() { AddSharedFolder(a_, b_, "big", 25000); }

  MergeDevice a_{0xa1};
  MergeDevice b_{0xb2};
};

TEST_F(NodePagingTest, ALargeDirectoryIsAnsweredPageByPage) {
  struct Case {
    uint32_t peer;
    BencEntity item;
    size_t children;
    int64_t offset;
    int64_t more;  // -1: absent
  };
  const Case cases[] = {
      {kPeer270, PathFrom("/big", 0), 10000, 0, 15000},
      {kPeer270, PathFrom("/big", 10000), 10000, 10000, 5000},
      {kPeer270, PathFrom("/big", 20000), 5000, 20000, -1},
      {kPeer270, PathFrom("/big", 25000), 0, 25000, -1},
      {kPeer270, PathFrom("/big", -3), 0, -3, -1},
      // Older peers get every child at once.
      {kPeer26x, Text("/big"), 25000, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item.ToJson());
    MergeTreeWalk slave(Context(b_, c.peer));
    BencodedDict reply;
    ASSERT_EQ(slave.OnGetNodes(OverTheWire(GetNodes({c.item})), &reply), MergeReply::kReplied);
    reply = OverTheWire(reply);
    EXPECT_EQ(reply.GetString("m"), "nodes");
    const BencodedDict* node = reply.GetDictConst("nodes")->GetDictConst("/big");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetDictConst("children")->Size(), c.children);
    EXPECT_EQ(node->GetInt64("offset", -99), c.offset);
    EXPECT_EQ(node->GetInt64("more", -1), c.more);
    const uint8_t* file = node->GetFixedBytes("file", 20);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ByteVector(file, 20), b_.tree.FindNode("big")->GetHash().ToBytes());
    if (c.children > 0) {
      // Pages continue in name order where the last one stopped.
      const std::string first = node->GetDictConst("children")->begin()->first;
      EXPECT_EQ("big/" + first, Child("big", int(c.offset)));
    }
  }
}

TEST_F(NodePagingTest, TheMasterAsksAgainFromWhatItHasUntilNothingIsLeft) {
  // One child differs, so the master has to read the whole directory.
  a_.Add(Child("big", 24999), EntryType::kEmpty, 300);
  struct Case {
    uint32_t peer;
    std::vector<int64_t> froms;  // of the requests for /big; -1: a plain path
  };
  const Case cases[] = {{kPeer270, {0, 10000, 20000}}, {kPeer26x, {-1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    from_master_.clear();
    from_slave_.clear();
    MergeTreeWalk master(Context(a_, c.peer));
    MergeTreeWalk slave(Context(b_, c.peer));
    Run(master, slave, Start(master));
    std::vector<int64_t> froms;
    for (const BencodedDict& message : from_master_) {
      if (message.GetString("m") != "get_nodes") continue;
      const BencodedList* paths = message.GetListConst("paths");
      for (size_t i = 0; i < paths->Size(); ++i) {
        const BencEntity* item = paths->At(i);
        if (item->IsString()) {
          if (item->GetString() == "/big") froms.push_back(-1);
        } else if (item->AsDict()->GetString("path") == "/big") {
          // "from" is left out when it is 0.
          const bool has_from = item->AsDict()->Find("from") != nullptr;
          EXPECT_EQ(has_from, item->AsDict()->GetInt64("from") != 0);
          froms.push_back(item->AsDict()->GetInt64("from"));
        }
      }
    }
    EXPECT_EQ(froms, c.froms);
    EXPECT_TRUE(master.TakeReceivedEntries().empty());
    EXPECT_EQ(PathsOf(slave.TakeReceivedEntries()), std::set<std::string>{"big/c24999"});
  }
}

TEST_F(MergeWalkTest, AMessageStopsAfterThePathThatPassesTheBudget) {
  MergeDevice a(0xa1);
  MergeDevice b(0xb2);
  for (const char* folder : {"p1", "p2", "p3"}) {
    AddSharedFolder(a, b, folder, 8000);
    // A child of each folder differs: the master reads all three.
    a.Add(std::string(folder) + "/new", EntryType::kEmpty, 300);
  }
  MergeTreeWalk master(Context(a, kPeer270));
  MergeTreeWalk slave(Context(b, kPeer270));
  BencodedDict message = OverTheWire(Start(master));
  BencodedDict reply;
  ASSERT_EQ(slave.OnGetNodes(message, &reply), MergeReply::kReplied);
  message = OverTheWire(reply);
  reply = BencodedDict();
  ASSERT_EQ(master.OnNodes(message, &reply), MergeReply::kReplied);
  ASSERT_EQ(reply.GetListConst("paths")->Size(), 3u);

  message = OverTheWire(reply);
  reply = BencodedDict();
  ASSERT_EQ(slave.OnGetNodes(message, &reply), MergeReply::kReplied);
  const BencodedDict* nodes = reply.GetDictConst("nodes");
  // 8000 children, then 16000 > 10000: both in the reply, the third waits.
  ASSERT_EQ(nodes->Size(), 2u);
  EXPECT_NE(nodes->GetDictConst("/p1"), nullptr);
  EXPECT_NE(nodes->GetDictConst("/p2"), nullptr);
  EXPECT_TRUE(Logged("too many nodes to send 16000, stopping at /p2"));

  message = OverTheWire(reply);
  reply = BencodedDict();
  ASSERT_EQ(master.OnNodes(message, &reply), MergeReply::kReplied);
  ASSERT_EQ(reply.GetString("m"), "get_nodes");
  const BencodedList* paths = reply.GetListConst("paths");
  ASSERT_EQ(paths->Size(), 1u);
  EXPECT_EQ(paths->GetDictConst(0)->GetString("path"), "/p3");
  EXPECT_EQ(paths->GetDictConst(0)->Find("from"), nullptr);
}

// ---- patterns and file pages ----

class PatternTest : public MergeWalkTest {
 protected:
  PatternTest() {
    device_.Add("top", EntryType::kFolder, 100);
    device_.Add("top/a", EntryType::kFolder, 100);
    device_.Add("top/a/f", EntryType::kEmpty, 100);
    device_.Add("top/g", EntryType::kEmpty, 100);
    device_.Add("z", EntryType::kEmpty, 100);
  }

  MergeDevice device_{0xb2};
};

TEST_F(PatternTest, APatternNamesAnEntryItsDescendantsOrBoth) {
  struct Case {
    uint32_t peer;
    std::string pattern;
    std::vector<std::string> sent;  // parents first
  };
  const Case cases[] = {
      {kPeer241, "/top", {"top"}},
      {kPeer241, "/top/", {"top/a", "top/g", "top/a/f"}},
      {kPeer241, "/top//", {"top", "top/a", "top/g", "top/a/f"}},
      // A newer peer's "*" is part of a name.
      {kPeer241, "/top*", {}},
      {kPeer240, "/top*", {"top", "top/a", "top/g", "top/a/f"}},
      {kPeer240, "/top//", {"top", "top/a", "top/g", "top/a/f"}},
      {kPeer241, "/", {"top", "z", "top/a", "top/g", "top/a/f"}},
      {kPeer241, "//", {"top", "z", "top/a", "top/g", "top/a/f"}},
      {kPeer241, "/top/a/f//", {"top/a/f"}},
      {kPeer241, "/missing//", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " towards " + std::to_string(c.peer));
    log_.clear();
    MergeTreeWalk slave(Context(device_, c.peer));
    BencodedDict reply;
    ASSERT_EQ(slave.OnGetFiles(OverTheWire(GetFiles({c.pattern})), &reply), MergeReply::kReplied);
    EXPECT_EQ(reply.GetString("m"), "files");
    EXPECT_NE(reply.GetListConst("files"), nullptr);
    EXPECT_EQ(FilePaths(OverTheWire(reply), *device_.key), c.sent);
    EXPECT_EQ(Logged("get_files - no entries for path \"" + c.pattern + "\""), c.sent.empty());
  }
}

// The patterns before the bad item have queued their entries by then: they
// go with the message.
TEST_F(PatternTest, AGetFilesWithABadPatternQueuesNoneOfItsPatterns) {
  MergeTreeWalk slave(Context(device_, kPeer241));
  BencodedDict bad = GetFiles({"/top//", "/z"});
  bad.GetList("paths")->AppendInt(1);
  BencodedDict reply;
  EXPECT_EQ(slave.OnGetFiles(OverTheWire(bad), &reply), MergeReply::kBadMessage);
  EXPECT_FALSE(slave.HasPendingWork());
  ASSERT_EQ(slave.OnGetFiles(OverTheWire(GetFiles({"/z"})), &reply), MergeReply::kReplied);
  EXPECT_EQ(FilePaths(OverTheWire(reply), *device_.key), std::vector<std::string>{"z"});
}

TEST_F(MergeWalkTest, QueuedEntriesGoOutInPagesOfTheLimit) {
  MergeDevice device(0xb2);
  device.Add("d", EntryType::kFolder, 100);
  for (int i = 0; i < 2500; ++i) device.Add(Child("d", i), EntryType::kEmpty, 100);
  SetLimit(kMergeMaxMessageFiles, 1000);
  MergeTreeWalk slave(Context(device, kPeer270));
  std::vector<std::string> all;
  struct Page {
    size_t files;
    int64_t more;
  };
  const Page pages[] = {{1000, 1500}, {1000, 500}, {500, -1}};
  for (size_t i = 0; i < std::size(pages); ++i) {
    BencodedDict reply;
    if (i == 0) {
      ASSERT_EQ(slave.OnGetFiles(OverTheWire(GetFiles({"/d/"})), &reply), MergeReply::kReplied);
    } else {
      ASSERT_EQ(slave.OnGetFilesNext(&reply), MergeReply::kReplied);
    }
    reply = OverTheWire(reply);
    const std::vector<std::string> paths = FilePaths(reply, *device.key);
    EXPECT_EQ(paths.size(), pages[i].files);
    EXPECT_EQ(reply.GetInt64("more", -1), pages[i].more);
    all.insert(all.end(), paths.begin(), paths.end());
  }
  ASSERT_EQ(all.size(), 2500u);
  for (int i = 0; i < 2500; ++i) EXPECT_EQ(all[i], Child("d", i));
  EXPECT_FALSE(slave.HasPendingWork());
  // Asked again with nothing queued: an empty page, still a "files" list.
  BencodedDict reply;
  ASSERT_EQ(slave.OnGetFilesNext(&reply), MergeReply::kReplied);
  ASSERT_NE(reply.GetListConst("files"), nullptr);
  EXPECT_EQ(reply.GetListConst("files")->Size(), 0u);
  EXPECT_EQ(reply.Find("more"), nullptr);
}

TEST_F(MergeWalkTest, AnEntryGoneBetweenPagesIsSkipped) {
  MergeDevice device(0xb2);
  device.Add("d", EntryType::kFolder, 100);
  for (int i = 0; i < 4; ++i) device.Add(Child("d", i), EntryType::kEmpty, 100);
  SetLimit(kMergeMaxMessageFiles, 2);
  MergeTreeWalk slave(Context(device, kPeer270));
  BencodedDict reply;
  ASSERT_EQ(slave.OnGetFiles(OverTheWire(GetFiles({"/d/"})), &reply), MergeReply::kReplied);
  device.tree.DeleteNode(device.tree.FindNode(Child("d", 2)));
  reply = BencodedDict();
  ASSERT_EQ(slave.OnGetFilesNext(&reply), MergeReply::kReplied);
  EXPECT_EQ(FilePaths(OverTheWire(reply), *device.key), std::vector<std::string>{Child("d", 3)});
}

TEST_F(MergeWalkTest, TheRecursiveMarkerFollowsThePeerVersion) {
  struct Case {
    uint32_t peer;
    const char* marker;
  };
  for (const Case& c : {Case{kPeer241, "//"}, Case{kPeer240, "*"}}) {
    SCOPED_TRACE(c.marker);
    log_.clear();
    from_master_.clear();
    MergeDevice a(0xa1);
    MergeDevice b(0xb2);
    a.Add("only_here", EntryType::kEmpty, 100);
    b.Add("only_there", EntryType::kEmpty, 100);
    MergeTreeWalk master(Context(a, c.peer));
    MergeTreeWalk slave(Context(b, c.peer));
    Run(master, slave, Start(master));
    EXPECT_TRUE(Logged(std::string("will send files for /only_here") + c.marker));
    std::vector<std::string> requested;
    for (const BencodedDict& message : from_master_) {
      if (message.GetString("m") != "get_files") continue;
      const BencodedList* paths = message.GetListConst("paths");
      for (size_t i = 0; i < paths->Size(); ++i) requested.push_back(paths->GetString(i));
    }
    EXPECT_EQ(requested, std::vector<std::string>{std::string("/only_there") + c.marker});
    EXPECT_EQ(PathsOf(master.TakeReceivedEntries()), std::set<std::string>{"only_there"});
    EXPECT_EQ(PathsOf(slave.TakeReceivedEntries()), std::set<std::string>{"only_here"});
  }
}

TEST_F(MergeWalkTest, LimitsBelowOneCountAsOne) {
  for (int32_t value : {0, -5}) {
    SCOPED_TRACE(value);
    MergeDevice a(0xa1);
    MergeDevice b(0xb2);
    for (const char* path : {"m1", "m2", "m3"}) b.Add(path, EntryType::kEmpty, 100);
    SetLimit(kMergeMaxMessageFiles, value);
    SetLimit(kMergeMaxMessageNodes, value);
    SetLimit(kMergeMaxMessageRequests, value);
    from_master_.clear();
    from_slave_.clear();
    MergeTreeWalk master(Context(a, kPeer270));
    MergeTreeWalk slave(Context(b, kPeer270));
    Run(master, slave, Start(master));
    // The root comes one child a page, each pattern alone, each entry alone.
    size_t node_pages = 0;
    for (const BencodedDict& message : from_slave_) {
      if (message.GetString("m") == "nodes") {
        ++node_pages;
        EXPECT_LE(message.GetDictConst("nodes")->GetDictConst("/")->GetDictConst("children")->Size(), 1u);
      } else {
        EXPECT_EQ(message.GetListConst("files")->Size(), 1u);
      }
    }
    EXPECT_EQ(node_pages, 3u);
    for (const BencodedDict& message : from_master_) {
      if (message.GetString("m") == "get_files") {
        EXPECT_EQ(message.GetListConst("paths")->Size(), 1u);
      }
    }
    EXPECT_EQ(PathsOf(master.TakeReceivedEntries()), (std::set<std::string>{"m1", "m2", "m3"}));
  }
}

// ---- files ----

// Both kinds of folder: signed versions, and unsigned ones (a secret that
// cannot sign), whose equal all-zero signatures must not make two versions
// look alike.
class FileExchangeTest : public MergeWalkTest, public testing::WithParamInterface<bool> {};

TEST_P(FileExchangeTest, EntriesEqualOnBothSidesAreNeitherTakenNorSent) {
  MergeDevice a(0xa1, GetParam());
  MergeDevice b(0xb2, GetParam());
  for (const char* path : {"s", "s/1", "s/2", "s/3"}) {
    VavoFileEntry entry = a.Make(path, path[1] ? EntryType::kEmpty : EntryType::kFolder, 100);
    a.Put(entry);
    b.Put(entry);
  }
  MergeTreeWalk sender(Context(b, kPeer270));
  MergeTreeWalk receiver(Context(a, kPeer270));
  BencodedDict files;
  ASSERT_EQ(sender.OnGetFiles(OverTheWire(GetFiles({"/s//"})), &files), MergeReply::kReplied);
  ASSERT_EQ(files.GetListConst("files")->Size(), 4u);
  BencodedDict reply;
  EXPECT_EQ(receiver.OnFiles(OverTheWire(files), &reply), MergeReply::kNoReply);
  EXPECT_EQ(reply.Size(), 0u);
  EXPECT_EQ(receiver.received_count(), 0u);
  EXPECT_FALSE(receiver.HasPendingWork());
}

TEST_P(FileExchangeTest, AnOlderLocalVersionIsTakenANewerOneSentBack) {
  MergeDevice a(0xa1, GetParam());
  MergeDevice b(0xb2, GetParam());
  a.Add("x", EntryType::kEmpty, 200);
  b.Add("x", EntryType::kEmpty, 100);
  a.Add("y", EntryType::kEmpty, 100);
  b.Add("y", EntryType::kEmpty, 200);
  MergeTreeWalk walk_b(Context(b, kPeer270));
  MergeTreeWalk walk_a(Context(a, kPeer270));
  BencodedDict files;
  ASSERT_EQ(walk_a.OnGetFiles(OverTheWire(GetFiles({"/x", "/y"})), &files), MergeReply::kReplied);
  BencodedDict reply;
  ASSERT_EQ(walk_b.OnFiles(OverTheWire(files), &reply), MergeReply::kReplied);
  EXPECT_EQ(PathsOf(walk_b.TakeReceivedEntries()), std::set<std::string>{"x"});
  EXPECT_EQ(walk_b.received_count(), 1u);
  EXPECT_TRUE(Logged("will send file /y"));
  EXPECT_EQ(FilePaths(OverTheWire(reply), *b.key), std::vector<std::string>{"y"});
  bool newer = false;
  bool older = false;
  for (const std::string& line : log_) {
    newer |= line.find(" is newer than remote t:200/100 ot:") != std::string::npos;
    older |= line.find(" is older than remote t:100/200 ot:") != std::string::npos;
  }
  EXPECT_TRUE(newer);
  EXPECT_TRUE(older);
}

INSTANTIATE_TEST_SUITE_P(Signatures, FileExchangeTest, testing::Bool());

// ---- bad input ----

BencodedDict Files(const BencodedList& list) {
  BencodedDict message;
  message.SetStringObj("m", "files");
  *message.AddList("files") = list;
  return message;
}

TEST_F(MergeWalkTest, MalformedMessagesAreBadAndDropWhatWasReceived) {
  MergeDevice a(0xa1);
  MergeDevice b(0xb2);
  b.Add("k", EntryType::kEmpty, 100);
  b.tree.UpdateTreeHash();
  BencodedList good;
  b.tree.FindNode("k")->GetData()->ToPeerDict(*good.AddDict(), false, *b.key);

  BencodedDict unrequested;
  unrequested.SetStringObj("m", "nodes");
  BencodedDict* page = unrequested.AddDict("nodes")->AddDict("/k");
  page->SetString("file", std::string(20, 'x').data(), 20);

  BencodedDict child_not_string;
  child_not_string.SetStringObj("m", "nodes");
  page = child_not_string.AddDict("nodes")->AddDict("/");
  page->SetString("file", std::string(20, 'x').data(), 20);
  page->AddDict("children")->SetInt("k", 7);

  BencodedDict short_sig = Files(good);
  short_sig.SetString("sig", std::string(63, 's').data(), 63);
  BencodedDict long_sig = Files(good);
  long_sig.SetString("sig", std::string(65, 's').data(), 65);
  BencodedDict right_sig = Files(good);
  right_sig.SetString("sig", std::string(64, 's').data(), 64);

  BencodedList mixed = good;
  mixed.AppendInt(3);
  BencodedDict no_paths;
  no_paths.SetStringObj("m", "get_nodes");
  BencodedDict no_nodes;
  no_nodes.SetStringObj("m", "nodes");
  BencodedDict no_files;
  no_files.SetStringObj("m", "files");
  BencodedDict integer_pattern = GetFiles({"/k"});
  integer_pattern.GetList("paths")->AppendInt(1);

  BencodedDict pathless_item;
  BencodedList list_item;
  list_item.AppendString("/");

  struct Case {
    const char* name;
    BencodedDict message;
    MergeReply expected;
  };
  const Case cases[] = {
      {"unrequested nodes key", unrequested, MergeReply::kBadMessage},
      {"child hash not a string", child_not_string, MergeReply::kBadMessage},
      {"nodes missing", no_nodes, MergeReply::kBadMessage},
      {"63-byte sig", short_sig, MergeReply::kBadMessage},
      {"65-byte sig", long_sig, MergeReply::kBadMessage},
      {"64-byte sig", right_sig, MergeReply::kNoReply},
      {"non-dictionary item after good ones", Files(mixed), MergeReply::kBadMessage},
      {"files missing", no_files, MergeReply::kBadMessage},
      {"get_nodes integer item", GetNodes({Text("/"), Int(5)}), MergeReply::kBadMessage},
      {"get_nodes list item", GetNodes({Text("/"), BencEntity(std::move(list_item))}),
       MergeReply::kBadMessage},
      {"get_nodes item without a path", GetNodes({BencEntity(std::move(pathless_item))}),
       MergeReply::kBadMessage},
      {"get_nodes unknown path", GetNodes({Text("/nowhere")}), MergeReply::kBadMessage},
      {"get_nodes without paths", no_paths, MergeReply::kBadMessage},
      {"get_files integer pattern", integer_pattern, MergeReply::kBadMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeTreeWalk master(Context(a, kPeer270));
    master.StartAtRoot();
    // Entries taken from an earlier message go with a bad one too.
    BencodedDict reply;
    ASSERT_EQ(master.OnFiles(OverTheWire(Files(good)), &reply), MergeReply::kNoReply);
    reply = BencodedDict();
    EXPECT_EQ(Deliver(master, OverTheWire(c.message), &reply), c.expected);
    const size_t left = master.TakeReceivedEntries().size();
    const std::string name = c.message.GetString("m");
    if (c.expected == MergeReply::kBadMessage && name == "files") {
      EXPECT_EQ(left, 0u);
    } else if (c.expected != MergeReply::kBadMessage) {
      EXPECT_EQ(left, 2u);
    }
  }
  EXPECT_TRUE(Logged("Unable to find entry for path \"/nowhere\""));
}

// ---- the whole walk ----

struct ConvergenceCase {
  uint32_t peer;
  bool signing;
};

class ConvergenceTest : public MergeWalkTest, public testing::WithParamInterface<ConvergenceCase> {};

TEST_P(ConvergenceTest, EachSideEndsWithExactlyWhatItLacks) {
  const uint32_t peer = GetParam().peer;
  MergeDevice a(0xa1, GetParam().signing);
  MergeDevice b(0xb2, GetParam().signing);
  a.Add("a.txt", EntryType::kEmpty, 100);
  a.Add("d1", EntryType::kFolder, 100);
  for (const char* name : {"d1/f1", "d1/f2", "d1/f3"}) a.Add(name, EntryType::kEmpty, 100);
  b.Add("b.txt", EntryType::kEmpty, 100);
  a.Add("x", EntryType::kEmpty, 200);
  b.Add("x", EntryType::kEmpty, 100);
  a.Add("y", EntryType::kEmpty, 100);
  b.Add("y", EntryType::kEmpty, 200);
  // /deep: a file and a chain of 24 folders below it, each folder holding a
  // file: 50 entries.
  std::set<std::string> deep = {"deep", "deep/top"};
  a.Add("deep", EntryType::kFolder, 100);
  a.Add("deep/top", EntryType::kEmpty, 100);
  std::string folder = "deep";
  for (int level = 1; level <= 24; ++level) {
    folder += "/l" + std::to_string(level);
    a.Add(folder, EntryType::kFolder, 100);
    a.Add(folder + "/file", EntryType::kEmpty, 100);
    deep.insert(folder);
    deep.insert(folder + "/file");
  }
  ASSERT_EQ(deep.size(), 50u);
  AddSharedFolder(a, b, "big", 25000);
  // Three of /big's children differ: one only on A, two newer on A.
  a.Add(Child("big", 25000), EntryType::kEmpty, 300);
  a.Add(Child("big", 7), EntryType::kEmpty, 300);
  a.Add(Child("big", 12345), EntryType::kEmpty, 300);
  a.tree.UpdateTreeHash();
  b.tree.UpdateTreeHash();
  ASSERT_NE(a.tree.GetTreeHash(), b.tree.GetTreeHash());

  MergeTreeWalk master(Context(a, peer));
  MergeTreeWalk slave(Context(b, peer));
  Run(master, slave, Start(master));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(master.HasPendingWork());
  EXPECT_FALSE(slave.HasPendingWork());

  std::vector<VavoFileEntry> to_a = master.TakeReceivedEntries();
  std::vector<VavoFileEntry> to_b = slave.TakeReceivedEntries();
  EXPECT_EQ(PathsOf(to_a), (std::set<std::string>{"b.txt", "y"}));
  std::set<std::string> expected_b = {"a.txt",
                                      "d1",
                                      "d1/f1",
                                      "d1/f2",
                                      "d1/f3",
                                      "x",
                                      Child("big", 25000),
                                      Child("big", 7),
                                      Child("big", 12345)};
  expected_b.insert(deep.begin(), deep.end());
  EXPECT_EQ(PathsOf(to_b), expected_b);
  EXPECT_EQ(to_b.size(), expected_b.size());
  EXPECT_EQ(master.received_count(), to_a.size());
  EXPECT_EQ(slave.received_count(), to_b.size());

  // Applied in the order they came, the trees agree.
  for (const VavoFileEntry& entry : to_a) a.Put(entry);
  for (const VavoFileEntry& entry : to_b) b.Put(entry);
  a.tree.UpdateTreeHash();
  b.tree.UpdateTreeHash();
  EXPECT_EQ(a.tree.GetTreeHash(), b.tree.GetTreeHash());

  // A second walk between the agreeing trees finds nothing.
  from_master_.clear();
  from_slave_.clear();
  MergeTreeWalk again_master(Context(a, peer));
  MergeTreeWalk again_slave(Context(b, peer));
  Run(again_master, again_slave, Start(again_master));
  EXPECT_EQ(from_master_.size(), 1u);
  EXPECT_EQ(from_slave_.size(), 1u);
  EXPECT_EQ(again_master.received_count() + again_slave.received_count(), 0u);
}

TEST_F(MergeWalkTest, TheEncryptedIndexIsWalkedUnderItsOwnNames) {
  MergeDevice a(0xa1, FolderKind::kEncrypted);
  MergeDevice b(0xb2, FolderKind::kEncrypted);
  ASSERT_TRUE(a.index && b.index);
  VavoFileEntry shared = a.Make("shared", EntryType::kFolder, 100);
  a.Put(shared);
  b.Put(shared);
  a.Add("shared/x", EntryType::kEmpty, 200);
  b.Add("shared/x", EntryType::kEmpty, 100);
  a.Add("shared/y", EntryType::kEmpty, 100);
  b.Add("shared/y", EntryType::kEmpty, 200);
  a.Add("only_a", EntryType::kFolder, 100);
  a.Add("only_a/f", EntryType::kEmpty, 100);
  b.Add("only_b", EntryType::kEmpty, 100);

  MergeTreeWalk master(Context(a, kPeer270, true));
  MergeTreeWalk slave(Context(b, kPeer270, true));
  Run(master, slave, Start(master));
  ASSERT_FALSE(HasFatalFailure());
  // Requests name the index's nodes: no plain name goes out.
  for (const BencodedDict& message : from_master_) {
    const std::string text = message.ToJson();
    for (const char* name : {"shared", "only_a", "only_b"})
      EXPECT_EQ(text.find(name), std::string::npos) << text;
  }
  std::vector<VavoFileEntry> to_a = master.TakeReceivedEntries();
  std::vector<VavoFileEntry> to_b = slave.TakeReceivedEntries();
  EXPECT_EQ(PathsOf(to_a), (std::set<std::string>{"only_b", "shared/y"}));
  EXPECT_EQ(PathsOf(to_b), (std::set<std::string>{"only_a", "only_a/f", "shared/x"}));
  for (const VavoFileEntry& entry : to_a) a.Put(entry);
  for (const VavoFileEntry& entry : to_b) b.Put(entry);
  a.index->UpdateTreeHash();
  b.index->UpdateTreeHash();
  EXPECT_EQ(a.index->GetTreeHash(), b.index->GetTreeHash());
}

INSTANTIATE_TEST_SUITE_P(PeerVersions, ConvergenceTest,
                         testing::Values(ConvergenceCase{kPeer270, true}, ConvergenceCase{kPeer240, true},
                                         ConvergenceCase{kPeer270, false}),
                         [](const testing::TestParamInfo<ConvergenceCase>& info) {
                           char name[32];
                           std::snprintf(name, sizeof name, "Peer%08X%s", info.param.peer,
                                         info.param.signing ? "Signed" : "Unsigned");
                           return std::string(name);
                         });

}  // namespace
}  // namespace merge_walk
}  // namespace zuza
