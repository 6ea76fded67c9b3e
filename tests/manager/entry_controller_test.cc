// The entry view driven as a user interface drives it: folders of the
// manager (made, not started) with files controllers whose trees the test
// fills, the view registered as a core listener, its posted refreshes caught
// and run by the test, and the seconds clock moved by hand.

#include "manager/entry_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

std::vector<std::string> Paths(const std::vector<Entry>& entries) {
  std::vector<std::string> paths;
  for (const Entry& entry : entries) paths.push_back(entry.path);
  return paths;
}

class RecordingView : public EntryControllerListener {
 public:
  void OnEntriesChanged(const std::vector<Entry>& entries) override { changed.push_back(Paths(entries)); }
  void OnNodeEntries(const std::vector<Entry>& entries) override { listings.push_back(Paths(entries)); }
  void OnEntryRenamed(BaseTransfer* folder, const Entry& old_entry, const Entry& new_entry) override {
    renamed.push_back(folder->GetPath() + ":" + old_entry.path + ">" + new_entry.path);
  }
  void OnRenameFailed(BaseTransfer* folder, const std::string& old_path) override {
    failed.push_back(folder->GetPath() + ":" + old_path);
  }

  std::vector<std::vector<std::string>> changed;
  std::vector<std::vector<std::string>> listings;
  std::vector<std::string> renamed;
  std::vector<std::string> failed;
};

// What an item of a test tree is.
struct Item {
  std::string path;
  EntryType type = EntryType::kFile;
  int64_t size = 10;
  int64_t mtime = 100;
  bool present = false;
  EntryState state = EntryState::kCreated;
  uint32_t extra_flags = 0;
};

class EntryControllerTest : public ::testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  EntryControllerTest() : locale_(setlocale(LC_ALL, nullptr)) {
    CachedNowSeconds = 5000;
    CreateVavoManager();
    manager_ = GetVavoManager();
    view_ = std::make_shared<EntryController>([this](std::unique_ptr<VavoThreadMessage> message) {
      posted_.push_back(std::move(message));
      return 1;
    });
    view_->SetListener(&ui_);
    RegisterCoreListener(CoreListenerEntry(view_.get(), "EntryController"));
  }
  ~EntryControllerTest() override {
    UnregisterCoreListener(view_.get());
    DestroyVavoManager();
    setlocale(LC_ALL, locale_.c_str());
  }

  // A registered sync folder with an initialised files controller holding
  // the items, in order (parents first).
  std::shared_ptr<TestTransfer> AddFolder(uint64_t id, const std::string& path, const std::vector<Item>& items,
                                          bool selective = false) {
    auto folder = std::make_shared<TestTransfer>(*manager_->GetRunContext());
    folder->SetId(id);
    folder->SetPath(path);
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(folder->GetSettings());
    auto files = VavoFilesController::Create(MakeRunContext(context), 0);
    files->SetUpNew(path, SecretKey(), selective, nullptr, nullptr, {});
    for (const Item& item : items) AddItem(*files, item);
    files->SetInitialized();
    folder->SetFilesController(files);
    manager_->RegisterVavoFolder(folder);
    return folder;
  }

  static VavoFileEntry* AddItem(VavoFilesController& files, const Item& item) {
    VavoFileEntry entry;
    entry.state = item.state;
    entry.type = item.type;
    entry.mtime = item.mtime;
    if (item.type == EntryType::kFile) {
      entry.size = item.size;
      entry.total_pieces = 2;
      entry.have_pieces = item.present ? 2 : 0;
    }
    if (item.type == EntryType::kEmpty || item.type == EntryType::kFolder)
      entry.SetFlag(VavoFileEntry::kExistsOnDisk, item.present);
    entry.flags |= item.extra_flags;
    entry.GetOrCreateLocation().path = PathVector(item.path);
    VavoFileEntry* added = files.GetTree().AddEntry(entry);
    EXPECT_NE(added, nullptr) << item.path;
    return added;
  }

  static VavoNode* Node(BaseTransfer& folder, const std::string& path) {
    return folder.GetFilesController()->GetTree().FindNode(path);
  }
  static VavoFileEntry& File(BaseTransfer& folder, const std::string& path) {
    return *folder.GetFilesController()->GetEntryByPath(path);
  }

  // Runs what the view posted to the core thread, as the thread would.
  size_t RunPosted() {
    std::vector<std::unique_ptr<VavoThreadMessage>> messages = std::move(posted_);
    posted_.clear();
    for (const auto& message : messages) message->Run();
    return messages.size();
  }

  void Raise(void (VavoCoreListener::*event)(const VavoFileEntry&, BaseTransfer*), BaseTransfer& folder,
             const std::string& path) {
    GetCoreListenerList().Notify(event, File(folder, path), &folder);
  }

  FakeClock clock_;
  CaptureLog log_;
  const std::string locale_;
  VavoManager* manager_ = nullptr;
  RecordingView ui_;
  std::vector<std::unique_ptr<VavoThreadMessage>> posted_;
  std::shared_ptr<EntryController> view_;
};

const std::vector<Item> kSortItems = {
    {.path = "b", .type = EntryType::kFolder},
    {.path = "a", .type = EntryType::kFolder},
    {.path = "c", .size = 10, .mtime = 5, .present = true},
    {.path = "d", .size = 10, .mtime = 3},
    {.path = "e", .size = 5, .mtime = 9},
};

TEST_F(EntryControllerTest, ListingsFollowTheSortOptions) {
  auto folder = AddFolder(1, "/data/sort", kSortItems);
  const struct {
    int32_t kind;
    bool descending;
    bool present_first;
    std::vector<std::string> order;
  } cases[] = {
      {0, false, false, {"a", "b", "c", "d", "e"}},
      {0, true, false, {"a", "b", "c", "d", "e"}},  // paths ascend in both directions
      {1, false, false, {"a", "b", "e", "c", "d"}},
      {1, true, false, {"a", "b", "c", "d", "e"}},  // equal sizes by path in both directions
      {2, false, false, {"a", "b", "d", "c", "e"}},
      {2, true, false, {"a", "b", "e", "c", "d"}},
      {7, false, false, {"a", "b", "d", "c", "e"}},  // any higher kind orders by time
      {1, false, true, {"a", "b", "c", "e", "d"}},   // the present file before any size
      {2, true, true, {"a", "b", "c", "e", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << " " << c.descending << " " << c.present_first);
    view_->SetSortOrder(c.kind, c.descending, c.present_first);
    std::vector<Entry> list;
    view_->GetEntries(folder.get(), list, Node(*folder, "/"), false, false, false);
    EXPECT_EQ(Paths(list), c.order);
  }
}

TEST_F(EntryControllerTest, ListingsLeaveOutWhatIsNotShown) {
  auto folder = AddFolder(1, "/data/list",
                          {
                              {.path = "dir", .type = EntryType::kFolder},
                              {.path = "dir/sub", .type = EntryType::kFolder},
                              {.path = "dir/sub/deep"},
                              {.path = "dir/empty", .type = EntryType::kEmpty},
                              {.path = "dir/link", .type = EntryType::kSymlink},
                              {.path = "dir/stream", .type = EntryType::kStream},
                              {.path = "dir/ignored", .extra_flags = VavoFileEntry::kIgnored},
                              {.path = "dir/gone", .state = EntryState::kDeleted},
                              {.path = "dir/file"},
                              {.path = "bare", .type = EntryType::kFolder},
                          });
  const struct {
    const char* node;
    bool files_only;
    bool recursive;
    std::vector<std::string> paths;
  } cases[] = {
      {"dir", false, false, {"dir/sub", "dir/empty", "dir/file"}},
      {"dir", true, false, {"dir/empty", "dir/file"}},
      {"dir", false, true, {"dir/sub", "dir/empty", "dir/file", "dir/sub/deep"}},
      {"dir", true, true, {"dir/empty", "dir/file", "dir/sub/deep"}},
      {"bare", false, false, {}},
      {"bare", false, true, {}},
      {"/", false, false, {"bare", "dir"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.node << " " << c.files_only << " " << c.recursive);
    std::vector<Entry> list;
    view_->GetEntries(folder.get(), list, Node(*folder, c.node), c.files_only, c.recursive, false);
    std::vector<std::string> paths = Paths(list);
    std::vector<std::string> expected = c.paths;
    std::sort(paths.begin(), paths.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
  }
}

TEST_F(EntryControllerTest, EntriesDescribeTheirItems) {
  auto folder = AddFolder(1, "/data/items",
                          {
                              {.path = "dir", .type = EntryType::kFolder},
                              {.path = "dir/half", .size = 8},
                              {.path = "dir/whole", .size = 8, .present = true},
                          });
  File(*folder, "dir/half").have_pieces = 1;
  std::vector<Entry> list;
  view_->GetEntries(folder.get(), list, Node(*folder, "/"), false, true, false);
  ASSERT_EQ(Paths(list), (std::vector<std::string>{"dir", "dir/half", "dir/whole"}));
  const Entry& dir = list[0];
  EXPECT_EQ(dir.type, 2);
  EXPECT_EQ(dir.progress, 0);
  EXPECT_TRUE(dir.available);
  EXPECT_TRUE(dir.has_remote_copy);
  EXPECT_EQ(dir.folder_id, 1u);
  const Entry& half = list[1];
  EXPECT_EQ(half.progress, 50);
  EXPECT_FALSE(half.present);
  EXPECT_FALSE(half.available) << "no peer holds it";
  EXPECT_FALSE(half.has_remote_copy);
  // Outside selective sync everything counts as selected from above.
  EXPECT_TRUE(half.select_children);
  EXPECT_FALSE(half.parent_unselected);
  const Entry& whole = list[2];
  EXPECT_EQ(whole.progress, 100);
  EXPECT_TRUE(whole.present);
  EXPECT_TRUE(whole.available);
  EXPECT_EQ(whole.size, 8u);
}

// A connection record that the peer only holds: the view looks at whether
// the peer has one, never inside it.
std::shared_ptr<PeerMessageConnection> StandInConnection() {
  auto storage = std::make_shared<int>(0);
  return std::shared_ptr<PeerMessageConnection>(storage, reinterpret_cast<PeerMessageConnection*>(storage.get()));
}

TEST_F(EntryControllerTest, PeersDecideWhatAFileLackingHereShows) {
  auto folder = AddFolder(1, "/data/peers", {{.path = "absent"}, {.path = "held", .present = true}});
  VavoFilesController& files = *folder->GetFilesController();
  File(*folder, "absent").total_pieces = 4;
  VavoFileEntry& held = File(*folder, "held");
  held.total_pieces = 4;
  held.have_pieces = 4;
  // Peers in list order: offline with every piece, connected with none of
  // "absent" and three of "held", connected with all of "absent".
  std::vector<std::shared_ptr<VavoPeer>> peers;
  const int32_t absent_have[] = {4, 0, 4};
  const int32_t held_have[] = {0, 3, 0};
  for (int32_t i = 0; i < 3; ++i) {
    auto peer = std::make_shared<VavoPeer>(folder->GetSettings(), PeerID::Generate(), i, nullptr,
                                           SettingsView(g_main_settings));
    peer->SetSlotIndex(i);
    if (i > 0) peer->SetMessageConnection(StandInConnection());
    files.GetPeerAvailability().SetPeerFile(*peer, File(*folder, "absent"), absent_have[i], std::nullopt, 0,
                                            nullptr);
    files.GetPeerAvailability().SetPeerFile(*peer, held, held_have[i], std::nullopt, 0, nullptr);
    peers.push_back(peer);
  }
  const auto build = [&](const char* path) {
    std::unique_ptr<Entry> entry = view_->FindEntryByPath(path);
    EXPECT_NE(entry, nullptr) << path;
    return entry ? *entry : Entry();
  };

  // Only the offline peer holds it: not available.
  folder->AddPeer(peers[0]);
  folder->AddPeer(peers[1]);
  EXPECT_FALSE(build("absent").available);
  folder->AddPeer(peers[2]);
  EXPECT_TRUE(build("absent").available);
  EXPECT_EQ(build("held").progress, 100) << "a held file outside backup folders is whole";

  // A backup folder shows how much of a held file its peers still lack:
  // the connected peer takes one piece of four, the others all or none.
  files.SetFolderMode(4);
  const Entry backup = build("held");
  EXPECT_EQ(backup.progress, 75);
  EXPECT_TRUE(backup.available);
  held.SetFlag(VavoFileEntry::kHasRemoteCopy, true);
  EXPECT_EQ(build("held").progress, 100) << "a remote copy ends the building first";
  // The stand-ins must not meet the folder's teardown.
  for (const auto& peer : peers) peer->SetMessageConnection(nullptr);
}

TEST_F(EntryControllerTest, SelectiveFoldersShowTheInheritedSelection) {
  auto folder = AddFolder(1, "/data/sel",
                          {
                              {.path = "picked", .type = EntryType::kFolder,
                               .extra_flags = VavoFileEntry::kSelectChildrenForDl},
                              {.path = "picked/f"},
                              {.path = "other", .type = EntryType::kFolder},
                              {.path = "other/f"},
                          },
                          true);
  std::vector<Entry> list;
  view_->GetEntries(folder.get(), list, Node(*folder, "/"), true, true, false);
  ASSERT_EQ(Paths(list), (std::vector<std::string>{"other/f", "picked/f"}));
  EXPECT_FALSE(list[0].select_children);
  EXPECT_TRUE(list[0].parent_unselected);
  EXPECT_TRUE(list[1].select_children);
  EXPECT_FALSE(list[1].parent_unselected);
}

TEST_F(EntryControllerTest, RefusedRequestsChangeNothing) {
  auto folder = AddFolder(1, "/data/ok", {{.path = "dir", .type = EntryType::kFolder}, {.path = "dir/f"}});
  auto uninitialised = std::make_shared<TestTransfer>(*manager_->GetRunContext());
  uninitialised->SetFilesController(MakeTestFilesController(uninitialised->GetSettings(), "/data/init"));
  ASSERT_TRUE(view_->WatchNode(folder.get(), "/dir", false));

  const struct {
    BaseTransfer* folder;
    VavoNode* node;
    const char* message;
  } listings[] = {
      {nullptr, Node(*folder, "dir"), "Failed to get entries: transfer is null"},
      {uninitialised.get(), Node(*folder, "dir"), "Failed to get entries: fc is null"},
      {folder.get(), nullptr, "Failed to get entries: node not found"},
  };
  for (const auto& c : listings) {
    SCOPED_TRACE(c.message);
    log_.Clear();
    std::vector<Entry> list(1);
    view_->GetEntries(c.folder, list, c.node, true, true, true);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(log_.Contains(c.message));
  }
  const struct {
    BaseTransfer* folder;
    const char* path;
    const char* message;
  } watches[] = {
      {nullptr, "/dir", "Failed to watch node: transfer is null"},
      {uninitialised.get(), "/", "Failed to watch node: fc is null"},
      {folder.get(), "/missing", "Failed to watch node: node not found"},
  };
  for (const auto& c : watches) {
    SCOPED_TRACE(c.message);
    log_.Clear();
    EXPECT_FALSE(view_->WatchNode(c.folder, c.path, true));
    EXPECT_TRUE(log_.Contains(c.message));
  }
  // The watch of /dir, not recursive and not files only, still stands.
  view_->RefreshWatchedNode();
  EXPECT_EQ(ui_.listings, (std::vector<std::vector<std::string>>{{"dir/f"}}));
  EXPECT_TRUE(view_->IsWatchedPath("/dir"));
  EXPECT_FALSE(view_->IsWatchedPath("/dir/deeper"));

  log_.Clear();
  view_->RenameEntry(nullptr, "a", "b");
  EXPECT_TRUE(log_.Contains("assert failed core/EntryController:423"));
}

TEST_F(EntryControllerTest, RefreshesComeAtMostOnceAClockSecond) {
  auto folder = AddFolder(1, "/data/r", {{.path = "w", .type = EntryType::kFolder}, {.path = "w/f"}});
  std::vector<Entry> list;
  view_->GetEntries(folder.get(), list, Node(*folder, "w"), false, false, true);
  ASSERT_TRUE(view_->HasWatch());

  view_->UpdateNode(false);
  view_->UpdateNode(false);
  EXPECT_TRUE(view_->IsRefreshPending()) << "the second request of the second waits";
  EXPECT_TRUE(ui_.listings.empty()) << "a request never lists inline";
  view_->OnSecondsTick();  // the same second: the pending refresh waits
  EXPECT_TRUE(ui_.listings.empty());
  CachedNowSeconds += 1;
  view_->OnSecondsTick();
  EXPECT_EQ(ui_.listings, (std::vector<std::vector<std::string>>{{"w/f"}}));
  EXPECT_FALSE(view_->IsRefreshPending());
  EXPECT_EQ(RunPosted(), 1u) << "one message for the first second";
  EXPECT_EQ(ui_.listings.size(), 2u);

  // Requests of the refreshed second wait; the posted refresh that runs
  // meanwhile takes the pending one with it.
  view_->UpdateNode(false);
  EXPECT_TRUE(view_->IsRefreshPending());
  EXPECT_EQ(RunPosted(), 0u);
  CachedNowSeconds += 1;
  view_->UpdateNode(false);
  EXPECT_FALSE(view_->IsRefreshPending());
  EXPECT_EQ(RunPosted(), 1u);
  CachedNowSeconds += 1;
  view_->OnSecondsTick();
  EXPECT_EQ(ui_.listings.size(), 3u) << "nothing was pending any more";

  view_->UpdateNode(true);
  EXPECT_EQ(ui_.listings.size(), 4u);
  EXPECT_EQ(RunPosted(), 0u);
}

TEST_F(EntryControllerTest, FileEventsRelistTheWatchedNodeOrMarkShownFolders) {
  auto a = AddFolder(1, "/data/a",
                     {
                         {.path = "w", .type = EntryType::kFolder},
                         {.path = "w/f"},
                         {.path = "x", .type = EntryType::kFolder},
                         {.path = "x/in", .type = EntryType::kFolder},
                         {.path = "x/in/f"},
                         {.path = "y", .type = EntryType::kFolder},
                         {.path = "y/f"},
                     });
  auto b = AddFolder(2, "/data/b",
                     {{.path = "x", .type = EntryType::kFolder}, {.path = "z", .type = EntryType::kFolder}});
  ASSERT_TRUE(view_->WatchNode(a.get(), "/w", false));
  view_->SetWatchedEntries({{Node(*a, "x"), 1}, {Node(*a, "y"), 1}, {Node(*b, "x"), 2}, {Node(*b, "z"), 2},
                            {Node(*a, "x"), 99}});
  EXPECT_EQ(view_->CountWatchedEntries(), 4u) << "an unknown folder id is skipped";
  view_->OnSecondsTick();
  EXPECT_EQ(ui_.changed, (std::vector<std::vector<std::string>>{{"x", "y", "x", "z"}})) << "each once at first";
  view_->OnSecondsTick();
  EXPECT_EQ(ui_.changed.size(), 1u) << "nothing changed since";

  const struct {
    void (VavoCoreListener::*event)(const VavoFileEntry&, BaseTransfer*);
    const char* name;
  } events[] = {
      {&VavoCoreListener::OnLocalFileAdded, "added"},
      {&VavoCoreListener::OnLocalFileRemoved, "removed"},
      {&VavoCoreListener::OnLocalFileChanged, "changed"},
  };
  for (const auto& e : events) {
    SCOPED_TRACE(e.name);
    ui_.changed.clear();
    ui_.listings.clear();
    CachedNowSeconds += 1;
    Raise(e.event, *a, "w/f");
    EXPECT_EQ(RunPosted(), 1u) << "under the watched node: listed again";
    EXPECT_EQ(ui_.listings.size(), 1u);
    Raise(e.event, *a, "x/in/f");
    view_->OnSecondsTick();
    // Both folders' x hold the path: only the path is compared.
    EXPECT_EQ(ui_.changed, (std::vector<std::vector<std::string>>{{"x", "x"}}));
    EXPECT_EQ(RunPosted(), 0u);
  }

  // A file renamed from one shown folder to another marks both.
  ui_.changed.clear();
  GetCoreListenerList().Notify(&VavoCoreListener::OnFileRenamed, File(*a, "y/f"), File(*a, "x/in/f"),
                               static_cast<BaseTransfer*>(a.get()));
  view_->OnSecondsTick();
  EXPECT_EQ(ui_.changed, (std::vector<std::vector<std::string>>{{"x", "y", "x"}}));

  // A new watch empties the list.
  ASSERT_TRUE(view_->WatchNode(b.get(), "/", true));
  EXPECT_EQ(view_->CountWatchedEntries(), 0u);
}

TEST_F(EntryControllerTest, AChangedSortKeyOfAListedEntryRelistsInsteadOfReporting) {
  auto folder = AddFolder(1, "/data/k", {{.path = "w", .type = EntryType::kFolder}, {.path = "w/f"}, {.path = "w/g"}});
  view_->SetSortOrder(1, false, false);
  ASSERT_TRUE(view_->WatchNode(folder.get(), "/w", false));
  view_->SetWatchedEntries({{Node(*folder, "w/f"), 1}, {Node(*folder, "w/g"), 1}});
  view_->OnSecondsTick();
  ASSERT_EQ(ui_.changed.size(), 1u);

  // A time change is no sort key under size order: reported.
  File(*folder, "w/g").mtime = 555;
  view_->OnSecondsTick();
  EXPECT_EQ(ui_.changed.back(), (std::vector<std::string>{"w/g"}));

  // A size change reorders: one refresh, no report.
  File(*folder, "w/f").size = 99;
  File(*folder, "w/g").mtime = 556;
  CachedNowSeconds += 1;
  view_->OnSecondsTick();
  EXPECT_EQ(ui_.changed.size(), 2u);
  EXPECT_EQ(RunPosted(), 1u);
  EXPECT_EQ(ui_.listings.size(), 1u);
}

TEST_F(EntryControllerTest, AFolderGoingDropsWhatReferredToIt) {
  auto a = AddFolder(1, "/data/a", {{.path = "w", .type = EntryType::kFolder}, {.path = "w/f"}});
  auto b = AddFolder(2, "/data/b", {{.path = "x", .type = EntryType::kFolder}});
  view_->SetSortOrder(2, true, true);
  std::vector<Entry> list;
  view_->GetEntries(a.get(), list, Node(*a, "w"), true, true, true);
  view_->SetWatchedEntries({{Node(*b, "x"), 2}, {Node(*a, "w/f"), 1}});

  // Another folder's removal takes its records only.
  GetCoreListenerList().Notify(&VavoCoreListener::OnTransferRemoved, static_cast<BaseTransfer*>(b.get()), false);
  EXPECT_TRUE(view_->HasWatch());
  EXPECT_EQ(view_->CountWatchedEntries(), 1u);

  // The watched folder's removal stops the view; the sort options stay.
  GetCoreListenerList().Notify(&VavoCoreListener::OnTransferRemoved, static_cast<BaseTransfer*>(a.get()), false);
  EXPECT_FALSE(view_->HasWatch());
  EXPECT_EQ(view_->CountWatchedEntries(), 0u);
  EXPECT_FALSE(view_->IsRefreshPending());
  const auto order = view_->CreateComparator();
  Entry absent;
  absent.path = "a";
  absent.mtime = 9;
  Entry present;
  present.path = "p";
  present.present = true;
  present.mtime = 1;
  EXPECT_TRUE(order(present, absent)) << "present first";
  EXPECT_FALSE(order(absent, present));
}

TEST_F(EntryControllerTest, ARecordWhoseFilesControllerWentIsDropped) {
  auto a = AddFolder(1, "/data/a", {{.path = "w", .type = EntryType::kFolder}, {.path = "w/f"}});
  auto b = AddFolder(2, "/data/b", {{.path = "x", .type = EntryType::kFolder}});
  ASSERT_TRUE(view_->WatchNode(a.get(), "/w", false));
  view_->SetWatchedEntries({{Node(*a, "w/f"), 1}, {Node(*b, "x"), 2}});
  view_->OnSecondsTick();
  ui_.changed.clear();

  b->SetFilesController(nullptr);
  view_->OnSecondsTick();
  EXPECT_EQ(view_->CountWatchedEntries(), 1u);
  EXPECT_TRUE(ui_.listings.empty());

  // The watched folder's, replaced without a word: the list empties and
  // the listing is asked again, which finds the watched tree gone: the
  // watch ends with an empty listing, and nothing of the old tree is read.
  auto replacement = MakeTestFilesController(a->GetSettings(), "/data/a");
  replacement->SetInitialized();
  a->SetFilesController(replacement);
  view_->OnSecondsTick();
  EXPECT_EQ(view_->CountWatchedEntries(), 0u);
  EXPECT_EQ(ui_.listings, (std::vector<std::vector<std::string>>{{}}));
  EXPECT_FALSE(view_->HasWatch());
}

TEST_F(EntryControllerTest, RenameAnswersReachTheInterface) {
  auto folder = AddFolder(1, "/data/rn",
                          {
                              {.path = "w", .type = EntryType::kFolder},
                              {.path = "w/old"},
                              {.path = "w/new"},
                              {.path = "x", .type = EntryType::kFolder},
                              {.path = "x/moved"},
                          });
  ASSERT_TRUE(view_->WatchNode(folder.get(), "/w", false));
  view_->SetWatchedEntries({{Node(*folder, "x"), 1}});
  view_->OnSecondsTick();
  ui_.changed.clear();

  RenameFileJobCallback& job_answers = *view_;
  job_answers.OnRenamed(1, &File(*folder, "w/old"), &File(*folder, "w/new"));
  EXPECT_EQ(ui_.renamed, (std::vector<std::string>{"/data/rn:w/old>w/new"}));
  EXPECT_EQ(RunPosted(), 1u) << "in the watched node: listed again";

  job_answers.OnRenamed(1, &File(*folder, "x/moved"), nullptr);
  job_answers.OnRenamed(7, &File(*folder, "x/moved"), &File(*folder, "x/moved"));
  EXPECT_EQ(ui_.renamed.size(), 1u) << "a missing entry or folder tells nothing";

  // Elsewhere: the shown folders holding either path are marked.
  job_answers.OnRenamed(1, &File(*folder, "x/moved"), &File(*folder, "x/moved"));
  view_->OnSecondsTick();
  EXPECT_EQ(ui_.changed, (std::vector<std::vector<std::string>>{{"x"}}));

  job_answers.OnRenameFailed(1, "/data/rn/w/old");
  job_answers.OnRenameFailed(7, "/data/rn/w/old");
  EXPECT_EQ(ui_.failed, (std::vector<std::string>{"/data/rn:w/old"}));
}

TEST_F(EntryControllerTest, FindingSkipsFoldersOnTheirWayOutAndDeletedFiles) {
  auto going = AddFolder(1, "/data/going", {{.path = "same"}});
  going->SetPendingDelete(true);
  auto service = AddFolder(2, "/data/service", {{.path = "same"}});
  service->service_folder = true;
  auto kept = AddFolder(3, "/data/kept", {{.path = "same"}, {.path = "other"}, {.path = "dead", .state = EntryState::kDeleted}});
  std::unique_ptr<Entry> found = view_->FindEntryByPath("same");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->folder_id, 3u);
  EXPECT_EQ(view_->FindEntryByPath("missing"), nullptr);

  const VavoFilesController& files = *kept->GetFilesController();
  const auto temp = [&](const char* path) {
    return File(*kept, path).GetTempDownloadPath(files.GetPathSeparator(), files.GetPrefsFolderName());
  };
  found = view_->FindEntryByTempPath(temp("other"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->path, "other");
  EXPECT_EQ(found->folder_id, 3u);
  EXPECT_EQ(view_->FindEntryByTempPath(temp("dead")), nullptr);
  EXPECT_EQ(view_->FindEntryByTempPath("no such text"), nullptr);
}

TEST_F(EntryControllerTest, PathsUnderNodesAndWatchedPaths) {
  const struct {
    const char* path;
    const char* parent;
  } parents[] = {{"a", "/"}, {"", "/"}, {"a/b", "/a"}, {"a/b/c", "/a/b"}, {"/a/b", "/a"}};
  for (const auto& c : parents) EXPECT_EQ(EntryController::GetParentDirPath(c.path), c.parent) << c.path;

  auto folder = AddFolder(1, "/data/p",
                          {{.path = "a", .type = EntryType::kFolder}, {.path = "a/b", .type = EntryType::kFolder}});
  const struct {
    const char* node;
    const char* path;
    bool under;
  } under[] = {
      {"/", "anything", true}, {"a", "a", true},  {"a", "a/x/y", true},
      {"a", "ab/x", false},    {"a/b", "a", false}, {"a/b", "/a/b/c", true},
  };
  for (const auto& c : under)
    EXPECT_EQ(EntryController::IsPathUnderNode(Node(*folder, c.node), c.path), c.under) << c.node << " " << c.path;

  EXPECT_FALSE(view_->IsWatchedPath("/"));
  ASSERT_TRUE(view_->WatchNode(folder.get(), "/", false));
  EXPECT_TRUE(view_->IsWatchedPath("/"));
  EXPECT_FALSE(view_->IsWatchedPath("/a"));
  EXPECT_TRUE(view_->IsWatchedNode(folder.get(), Node(*folder, "/")));
  EXPECT_FALSE(view_->IsWatchedNode(folder.get(), Node(*folder, "a")));
  ASSERT_TRUE(view_->WatchNode(folder.get(), "/a", true));
  EXPECT_TRUE(view_->IsWatchedPath("/a"));
  EXPECT_TRUE(view_->IsWatchedPath("/a/b"));
  EXPECT_FALSE(view_->IsWatchedPath("/"));
  EXPECT_TRUE(view_->IsWatchedNode(folder.get(), Node(*folder, "a/b")));
  EXPECT_FALSE(view_->IsWatchedNode(nullptr, Node(*folder, "a/b")));
}

}  // namespace

}  // namespace zuza
