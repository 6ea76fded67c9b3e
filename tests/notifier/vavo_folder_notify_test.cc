#include "notifier/vavo_folder_notify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/core_lock.h"
#include "core/core_state.h"
#include "notifier/vavo_folder_notify_callback.h"
#include "platform/clock_cache.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

struct Call {
  enum Kind { kChange, kAttr, kRename } kind;
  std::string path;
  std::string newPath;

  friend bool operator==(const Call&, const Call&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Call& call) {
    static const char* const kNames[] = {"change", "attr", "rename"};
    return out << kNames[call.kind] << "(" << call.path << (call.kind == kRename ? ", " + call.newPath : "")
               << ")";
  }
};

Call Change(const std::string& path) {
  return {Call::kChange, path, ""};
}
Call Attr(const std::string& path) {
  return {Call::kAttr, path, ""};
}
Call Rename(const std::string& from, const std::string& to) {
  return {Call::kRename, from, to};
}

// Records every call; a test may also act on a change from inside the
// callback, as the scanner does on the watcher thread.
class RecordingCallback : public VavoFolderNotifyCallback {
 public:
  void OnNotifyFileChange(const std::string& path) override {
    Record(Change(path));
    if (on_change) on_change(path);
  }
  void OnNotifyAttrChange(const std::string& path) override { Record(Attr(path)); }
  void OnNotifyFileRename(const std::string& oldPath, const std::string& newPath) override {
    Record(Rename(oldPath, newPath));
  }

  bool WaitFor(const Call& call) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
  }
  // The calls whose path begins with the prefix, in order.
  std::vector<Call> CallsUnder(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> found;
    for (const Call& call : calls_) {
      if (call.path.starts_with(prefix)) found.push_back(call);
    }
    return found;
  }

  std::function<void(const std::string&)> on_change;  // set before events flow

 private:
  void Record(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    arrived_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Call> calls_;
};

void CreateFile(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_NE(fd, -1) << path;
  close(fd);
}

void Move(const std::string& from, const std::string& to) {
  ASSERT_EQ(rename(from.c_str(), to.c_str()), 0) << from;
}

// A temporary tree with the folder "root" subscribed recursively, and a
// separate subscribed folder for sentinels: one inotify queue holds the events
// of both in order, so once a sentinel is reported everything done before it
// has been delivered.
class NotifierTest : public ::testing::Test {
 protected:
  void Subscribe() {
    notifier_.Subscribe(root_, true);
    notifier_.Subscribe(sentinels_, true);
  }

  // Returns once every event caused before the call has been handled and the
  // watcher's pass that handled it is over (expiry of pending moves included).
  void Settle() {
    for (int round = 0; round < 2; ++round) {
      const std::string sentinel = sentinels_ + "/" + std::to_string(next_sentinel_++);
      CreateFile(sentinel);
      ASSERT_TRUE(callback_.WaitFor(Change(sentinel)));
    }
  }

  // Moves the fake clock on, lets the cache see it, and settles.
  void SettleAfter(FakeClock& clock, int seconds) {
    clock.AdvanceSeconds(seconds);
    RefreshClockCache();
    Settle();
  }

  std::string Root(const std::string& relative) const { return root_ + "/" + relative; }
  std::vector<Call> CallsUnderRoot() const { return callback_.CallsUnder(root_); }

  TempDir dir_;
  const std::string root_ = dir_.MakeDirs("root");
  const std::string outside_ = dir_.MakeDirs("outside");
  const std::string sentinels_ = dir_.MakeDirs("sentinels");
  int next_sentinel_ = 0;
  RecordingCallback callback_;
  VavoFolderNotify notifier_{&callback_};
};

TEST_F(NotifierTest, RenameInsideAWatchedFolderIsOneRename) {
  dir_.WriteFile("root/a.txt", "x");
  Subscribe();
  CaptureLog log;
  ScopedLogMask mask(4);
  Move(Root("a.txt"), Root("b.txt"));
  Settle();
  EXPECT_EQ(CallsUnderRoot(), std::vector<Call>{Rename(Root("a.txt"), Root("b.txt"))});
  EXPECT_TRUE(log.Contains("VavoFolderNotify: VavoFolderNotify: \"b.txt\", event = \"IN_MOVED_TO\""));
}

TEST_F(NotifierTest, MovedInFromOutsideIsAChangeAtOnce) {
  dir_.WriteFile("outside/file", "x");
  dir_.MakeDirs("outside/folder");
  Subscribe();
  Move(outside_ + "/file", Root("file"));
  Move(outside_ + "/folder", Root("folder"));
  Settle();
  EXPECT_EQ(CallsUnderRoot(), (std::vector<Call>{Change(Root("file")), Change(Root("folder"))}));
}

// A folder that appears, made or moved in, is watched before the scanner hears
// of it: what the scanner (or anyone) then makes inside it is reported.
TEST_F(NotifierTest, FolderThatAppearsIsWatchedBeforeItsChangeIsDelivered) {
  dir_.MakeDirs("outside/moved");
  callback_.on_change = [this](const std::string& path) {
    if (path == Root("made") || path == Root("moved")) CreateFile(path + "/inside");
  };
  Subscribe();
  ASSERT_EQ(mkdir(Root("made").c_str(), 0755), 0);
  Move(outside_ + "/moved", Root("moved"));
  EXPECT_TRUE(callback_.WaitFor(Change(Root("made/inside"))));
  EXPECT_TRUE(callback_.WaitFor(Change(Root("moved/inside"))));
}

TEST_F(NotifierTest, FileMovedOutIsAChangeThreeSecondsLater) {
  FakeClock clock;
  RefreshClockCache();
  dir_.WriteFile("root/file", "x");
  Subscribe();
  Move(Root("file"), outside_ + "/file");
  Settle();  // the move is seen at the time it started from
  SettleAfter(clock, 2);
  EXPECT_TRUE(CallsUnderRoot().empty());

  SettleAfter(clock, 1);
  EXPECT_EQ(CallsUnderRoot(), std::vector<Call>{Change(Root("file"))});
}

TEST_F(NotifierTest, FolderMovedOutIsAChangeThreeSecondsLaterAndLosesItsWatches) {
  FakeClock clock;
  RefreshClockCache();
  dir_.MakeDirs("root/folder/below");
  Subscribe();
  Move(Root("folder"), outside_ + "/folder");
  Settle();  // the move is seen at the time it started from
  SettleAfter(clock, 2);
  EXPECT_TRUE(CallsUnderRoot().empty());

  SettleAfter(clock, 1);
  EXPECT_EQ(CallsUnderRoot(), std::vector<Call>{Change(Root("folder"))});
  // What happens inside the folder and the one below it is no longer
  // reported, under any path.
  CreateFile(outside_ + "/folder/new");
  CreateFile(outside_ + "/folder/below/new");
  Settle();
  EXPECT_EQ(CallsUnderRoot(), std::vector<Call>{Change(Root("folder"))});
}

TEST_F(NotifierTest, FolderRenamedInsideKeepsItsWatchesUnderTheNewPaths) {
  dir_.MakeDirs("root/old/below");
  Subscribe();
  Move(Root("old"), Root("new"));
  ASSERT_TRUE(callback_.WaitFor(Rename(Root("old"), Root("new"))));
  CreateFile(Root("new/file"));
  CreateFile(Root("new/below/file"));
  ASSERT_TRUE(callback_.WaitFor(Change(Root("new/below/file"))));
  Settle();
  for (const Call& call : CallsUnderRoot()) EXPECT_FALSE(call.path.starts_with(Root("old/"))) << call;
  EXPECT_TRUE(callback_.WaitFor(Change(Root("new/file"))));
}

TEST_F(NotifierTest, SubscribedRootMovedAwayIsARenameToNothing) {
  Subscribe();
  Move(root_, dir_.Path("elsewhere"));
  ASSERT_TRUE(callback_.WaitFor(Rename(root_, "")));
}

// A root subscribed inside a folder that is renamed is still a root under its
// new name: moving it away afterwards is reported as a root's move, whether
// it lay directly in the renamed folder or deeper, or was the renamed folder.
TEST_F(NotifierTest, RootInsideARenamedFolderIsStillARootUnderItsNewName) {
  struct Case {
    const char* nested;        // the extra root, below root
    const char* renamed_from;  // the folder renamed, below root
    const char* renamed_to;
    const char* nested_after;  // where the extra root is then
  };
  const Case cases[] = {
      {"outer/nested", "outer", "renamed", "renamed/nested"},
      {"deep/er/nested", "deep", "moved", "moved/er/nested"},
      {"itself", "itself", "itself2", "itself2"},
  };
  Subscribe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nested);
    dir_.MakeDirs(std::string("root/") + c.nested);
    // A folder made after subscribing is watched as it appears.
    notifier_.Subscribe(Root(c.nested), true);
    Settle();
    Move(Root(c.renamed_from), Root(c.renamed_to));
    ASSERT_TRUE(callback_.WaitFor(Rename(Root(c.renamed_from), Root(c.renamed_to))));
    Move(Root(c.nested_after), outside_ + "/" + c.renamed_to);
    EXPECT_TRUE(callback_.WaitFor(Rename(Root(c.nested_after), "")));
  }
}

TEST_F(NotifierTest, ChmodOfAFileIsAttrThenChangeOfAFolderAttrOnly) {
  dir_.WriteFile("root/file", "x");
  dir_.MakeDirs("root/folder");
  Subscribe();
  ASSERT_EQ(chmod(Root("file").c_str(), 0600), 0);
  ASSERT_EQ(chmod(Root("folder").c_str(), 0700), 0);
  Settle();
  EXPECT_EQ(CallsUnderRoot(),
            (std::vector<Call>{Attr(Root("file")), Change(Root("file")), Attr(Root("folder"))}));
}

// A thread that changed paths and asks for the queued events finds them
// handed on when the call says so, once each and in order, whether or not
// the watcher took some of them first.
TEST_F(NotifierTest, DeliverQueuedHandsOnEveryEarlierChangeBeforeItReturns) {
  dir_.WriteFile("root/file", "x");
  Subscribe();
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {"create", [&] { CreateFile(Root("new")); }, {Change(Root("new")), Change(Root("new"))}},
      {"chmod",
       [&] { ASSERT_EQ(chmod(Root("file").c_str(), 0600), 0); },
       {Attr(Root("file")), Change(Root("file"))}},
      {"rename", [&] { Move(Root("file"), Root("moved")); }, {Rename(Root("file"), Root("moved"))}},
      {"delete", [&] { ASSERT_EQ(unlink(Root("moved").c_str()), 0); }, {Change(Root("moved"))}},
  };
  std::vector<Call> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // None while the watcher delivers; its pass ends soon.
    int attempts = 0;
    while (!notifier_.TryDeliverQueued() && ++attempts < 1000000) std::this_thread::yield();
    ASSERT_LT(attempts, 1000000);
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(CallsUnderRoot(), expected);
  }
  Settle();
  EXPECT_EQ(CallsUnderRoot(), expected);
}

TEST_F(NotifierTest, DeletedFileAndFolderAreChanges) {
  dir_.WriteFile("root/file", "x");
  dir_.MakeDirs("root/folder");
  Subscribe();
  ASSERT_EQ(unlink(Root("file").c_str()), 0);
  ASSERT_EQ(rmdir(Root("folder").c_str()), 0);
  Settle();
  EXPECT_EQ(CallsUnderRoot(), (std::vector<Call>{Change(Root("file")), Change(Root("folder"))}));
}

TEST_F(NotifierTest, WatchNewFolderWatchesOnlyBelowAWatchedParent) {
  dir_.MakeDirs("root/child/grandchild");
  dir_.MakeDirs("outside/loose");
  notifier_.Subscribe(root_, false);
  CaptureLog log;
  ScopedLogMask mask(4);
  notifier_.WatchNewFolder(outside_ + "/loose");       // parent not watched
  notifier_.WatchNewFolder(Root("child/grandchild"));  // parent not watched (yet)
  notifier_.WatchNewFolder(root_);                     // watched already
  EXPECT_FALSE(log.Contains("Added path="));
  notifier_.WatchNewFolder(Root("child"));
  notifier_.WatchNewFolder(Root("child/grandchild"));
  std::vector<std::string> lines;
  for (const std::string& line : log.Lines()) {
    if (line.find("Added path=") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].find("VavoFolderNotify: Added path=" + Root("child") + " with fd=") !=
              std::string::npos);
  EXPECT_TRUE(lines[1].find("VavoFolderNotify: Added path=" + Root("child/grandchild") + " with fd=") !=
              std::string::npos);
}

TEST_F(NotifierTest, RemoveFolderDropsTheWatchesBelowIt) {
  dir_.MakeDirs("root/a/b");
  Subscribe();
  notifier_.RemoveFolder(root_);
  CreateFile(Root("file"));
  CreateFile(Root("a/b/file"));
  Settle();
  EXPECT_TRUE(CallsUnderRoot().empty());
}

TEST(JoinFolderAndName, AddsOneSlashUnlessTheFolderEndsWithOne) {
  EXPECT_EQ(JoinFolderAndName("/a/b", "c"), "/a/b/c");
  EXPECT_EQ(JoinFolderAndName("/a/b/", "c"), "/a/b/c");
  EXPECT_EQ(JoinFolderAndName("/", "c"), "/c");
}

// The system's watches run out for the folders whose name begins "full".
int AddWatchOrRunOut(int fd, const char* path, uint32_t mask) {
  const std::string name = std::string(path).substr(std::string(path).rfind('/') + 1);
  if (name.starts_with("full")) {
    errno = ENOSPC;
    return -1;
  }
  return inotify_add_watch(fd, path, mask);
}

TEST(VavoFolderNotifyWatchLimit, EachFailingWatchReportsTheLimitUntilOneSucceeds) {
  TempDir dir;
  dir.MakeDirs("root/full1");
  dir.MakeDirs("root/full2/below");
  dir.MakeDirs("other");
  RecordingCallback callback;
  VavoFolderNotify notifier(&callback, AddWatchOrRunOut);
  CoreLock lock;  // the registry changes at once
  CoreState state(nullptr, SettingsView(g_main_settings));
  CaptureLog log;
  ScopedLogMask mask(4);
  constexpr auto kCode = VAVO_ERROR::SE_FS_TOO_MANY_SUBSCRIPTIONS;

  notifier.Subscribe(dir.Path("root"), true);
  int failures = 0;
  for (const std::string& line : log.Lines()) {
    if (line.find("VavoFolderNotify: Error while adding watch for " + dir.Path("root/full")) !=
        std::string::npos) {
      EXPECT_TRUE(line.ends_with(". errno=28")) << line;
      ++failures;
    }
  }
  EXPECT_EQ(failures, 2);  // full2's contents are not walked
  std::shared_ptr<BaseCoreError> entry = state.GetError(kCode);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->GetType(), BaseError::ErrorType::kError);
  EXPECT_EQ(entry->GetText(), GetVavoErrorText(kCode));
  EXPECT_EQ(entry->GetActivationDelay(), 5);
  EXPECT_EQ(entry->GetPriority(), 0);

  notifier.Subscribe(dir.Path("other"), false);
  EXPECT_FALSE(state.HasError(kCode, false));
}

}  // namespace

}  // namespace zuza
