// The event table over real inotify: delays and back-off, expiry, renames
// and their complements, skipped names, dispatch order and root moves.

#include <gtest/gtest.h>
#include <stdio.h>

#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "folder_scanner/scanner_fixture.h"

namespace zuza {

namespace {

using EventTableTest = ScannerFixture;

void RenamePath(const std::string& from, const std::string& to) {
  ASSERT_EQ(rename(from.c_str(), to.c_str()), 0) << from;
}

// The scanner's mark once the notifications so far are in its table; the
// call gives none while the watcher is in the middle of a delivery, which
// ends soon.
uint64_t MarkAfterDelivery(VavoFolderScanner& scanner) {
  for (int attempt = 0; attempt < 1000000; ++attempt) {
    if (std::optional<uint64_t> mark = scanner.DeliverNotifications()) return *mark;
    std::this_thread::yield();
  }
  ADD_FAILURE() << "the watcher never finished a delivery";
  return 0;
}

TEST_F(EventTableTest, BurstWithinOneSecondBacksOffDoublingUpToTenSeconds) {
  struct Case {
    int changes;
    int64_t delay;  // from the second of the burst to the dispatch
  };
  const Case cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 4}, {5, 8}, {6, 10}, {7, 10}};
  dir_.MakeDirs("root");
  for (const Case& c : cases) dir_.WriteFile("root/burst-" + std::to_string(c.changes), "x");
  // inotify merges an event into an identical one still queued: a change of
  // another file keeps each change of the path an event of its own.
  const std::string spacer = dir_.WriteFile("root/spacer", "x");
  const auto folder = Register("root");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes);
    const std::string path = dir_.Path("root/burst-" + std::to_string(c.changes));
    const int64_t start = Now();
    for (int i = 0; i < c.changes; ++i) {
      TouchForOneEvent(path);
      TouchForOneEvent(spacer);
    }
    Settle();
    if (c.delay > 0) {
      AdvanceTo(start + c.delay - 1);
      Tick();
      EXPECT_FALSE(folder->Saw(path));
    }
    AdvanceTo(start + c.delay);
    Tick();
    const auto deliveries = folder->DeliveriesOf(path);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].flags, 1);
    AdvanceTo(Now() + 20);  // past the record's life
    Tick();
  }
}

// After its dispatch a record is re-armed by the time since it was made,
// then by doubling.
TEST_F(EventTableTest, ChangesAfterADispatchAreDelayedByTheTimeSinceTheFirst) {
  dir_.MakeDirs("root");
  const std::string path = dir_.WriteFile("root/file", "x");
  const auto folder = Register("root");
  const int64_t start = Now();
  const int64_t changes[] = {0, 3, 7};
  for (size_t i = 0; i < std::size(changes); ++i) {
    AdvanceTo(start + changes[i]);
    TouchForOneEvent(path);
    Settle();
    for (int64_t second = start + changes[i]; second <= start + 20; ++second) {
      AdvanceTo(second);
      Tick();
      if (folder->DeliveriesOf(path).size() == i + 1) break;
    }
  }
  std::vector<int64_t> dispatched;
  for (const auto& delivery : folder->DeliveriesOf(path)) dispatched.push_back(delivery.at - start);
  EXPECT_EQ(dispatched, (std::vector<int64_t>{0, 6, 13}));
}

TEST_F(EventTableTest, CustomDelayIsNeitherDoubledNorCapped) {
  dir_.MakeDirs("root");
  const std::string path = dir_.WriteFile("root/slow.bin", "x");
  const auto folder = Register("root");
  const int64_t start = Now();
  // Each change while the record waits moves its dispatch to 30 s after it.
  for (int64_t at : {0, 5, 6}) {
    AdvanceTo(start + at);
    TouchForOneEvent(path);
    Settle();
    Tick();
  }
  AdvanceTo(start + 6 + kCustomDelay - 1);
  Tick();
  EXPECT_FALSE(folder->Saw(path));
  AdvanceTo(start + 6 + kCustomDelay);
  Tick();
  ASSERT_EQ(folder->DeliveriesOf(path).size(), 1u);

  // And again after the dispatch.
  const int64_t again = Now() + 4;
  AdvanceTo(again);
  TouchForOneEvent(path);
  Settle();
  AdvanceTo(again + kCustomDelay - 1);
  Tick();
  EXPECT_EQ(folder->DeliveriesOf(path).size(), 1u);
  AdvanceTo(again + kCustomDelay);
  Tick();
  EXPECT_EQ(folder->DeliveriesOf(path).size(), 2u);
}

// A record stays 10 s after its dispatch: a change before then is delayed,
// one after it starts afresh and is dispatched at once.
TEST_F(EventTableTest, RecordGoesTenSecondsAfterItsDispatch) {
  struct Case {
    int64_t after;
    bool at_once;
  };
  const Case cases[] = {{9, false}, {10, true}, {15, true}};
  dir_.MakeDirs("root");
  for (const Case& c : cases) dir_.WriteFile("root/f" + std::to_string(c.after), "x");
  const auto folder = Register("root");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    const std::string path = dir_.Path("root/f" + std::to_string(c.after));
    const int64_t start = Now();
    TouchForOneEvent(path);
    Settle();
    Tick();
    ASSERT_EQ(folder->DeliveriesOf(path).size(), 1u);
    AdvanceTo(start + c.after);
    Tick();
    TouchForOneEvent(path);
    Settle();
    Tick();
    EXPECT_EQ(folder->DeliveriesOf(path).size(), c.at_once ? 2u : 1u);
    AdvanceTo(Now() + 30);
    Tick();
  }
}

// A folder that changed a file itself and read it back afterwards accepts
// the notifications up to its mark as its own, and the checks it asked for
// before it accepts: their record is not handed to it. A change after the
// mark, or a check asked for after the accept, is.
TEST_F(EventTableTest, OwnChangesReadBackAreNotDispatchedButLaterOnesAre) {
  enum class Later { kNone, kChangeBeforeAccept, kChangeAfterAccept, kAskBeforeAccept, kAskAfterAccept };
  struct Case {
    const char* name;
    bool accept;
    Later later;
    bool dispatched;
  };
  const Case cases[] = {
      {"own", true, Later::kNone, false},
      {"not-accepted", false, Later::kNone, true},
      {"changed-before-accept", true, Later::kChangeBeforeAccept, true},
      {"changed-after-accept", true, Later::kChangeAfterAccept, true},
      {"asked-before-accept", true, Later::kAskBeforeAccept, false},
      {"asked-after-accept", true, Later::kAskAfterAccept, true},
  };
  dir_.MakeDirs("root");
  for (const Case& c : cases) dir_.WriteFile(std::string("root/") + c.name, "x");
  const auto folder = Register("root");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Path(std::string("root/") + c.name);
    const int64_t start = Now();
    TouchForOneEvent(path);
    TouchForOneEvent(path);
    // No Settle: the call itself brings the notifications in.
    const uint64_t mark = MarkAfterDelivery(*scanner_);
    if (c.later == Later::kChangeBeforeAccept) {
      TouchForOneEvent(path);
      Settle();
    }
    if (c.later == Later::kAskBeforeAccept) scanner_->AddEventLocked(path, 0);
    if (c.accept) scanner_->AcceptOwnChanges(path, mark);
    if (c.later == Later::kChangeAfterAccept) {
      TouchForOneEvent(path);
      Settle();
    }
    if (c.later == Later::kAskAfterAccept) scanner_->AddEventLocked(path, 0);
    for (int64_t second = start; second <= start + 12; ++second) {
      AdvanceTo(second);
      Tick();
    }
    EXPECT_EQ(folder->Saw(path), c.dispatched);
    AdvanceTo(Now() + 20);  // past the record's life
    Tick();
  }
}

TEST_F(EventTableTest, AcceptedRenameIsStillDispatched) {
  dir_.MakeDirs("root");
  dir_.WriteFile("root/old", "x");
  const auto folder = Register("root");
  RenamePath(dir_.Path("root/old"), dir_.Path("root/new"));
  scanner_->AcceptOwnChanges(dir_.Path("root/new"), MarkAfterDelivery(*scanner_));
  Tick();
  EXPECT_TRUE(folder->Saw(dir_.Path("root/new")));
}

// The record of accepted changes stays as a dispatched one would: a change
// soon after is delayed just the same.
TEST_F(EventTableTest, AcceptedRecordDelaysALaterChangeAsADispatchedOneDoes) {
  dir_.MakeDirs("root");
  const std::string own = dir_.WriteFile("root/own", "x");
  const std::string other = dir_.WriteFile("root/other", "x");
  const auto folder = Register("root");
  const int64_t start = Now();
  TouchForOneEvent(own);
  TouchForOneEvent(other);
  scanner_->AcceptOwnChanges(own, MarkAfterDelivery(*scanner_));
  Tick();
  ASSERT_FALSE(folder->Saw(own));
  ASSERT_EQ(folder->DeliveriesOf(other).size(), 1u);
  AdvanceTo(start + 3);
  TouchForOneEvent(own);
  TouchForOneEvent(other);
  Settle();
  for (int64_t second = start + 3; second <= start + 20 && !folder->Saw(own); ++second) {
    AdvanceTo(second);
    Tick();
  }
  const auto own_deliveries = folder->DeliveriesOf(own);
  const auto other_deliveries = folder->DeliveriesOf(other);
  ASSERT_EQ(own_deliveries.size(), 1u);
  ASSERT_EQ(other_deliveries.size(), 2u);
  EXPECT_EQ(own_deliveries[0].at, other_deliveries[1].at);
  EXPECT_GT(own_deliveries[0].at, start + 3);
}

TEST_F(EventTableTest, RefusedRenamePostsItsOldPathAsAnEventOfItsOwn) {
  dir_.MakeDirs("root");
  for (const char* name : {"taken-a", "refused-a"}) dir_.WriteFile(std::string("root/") + name, "x");
  const auto folder = Register("root");
  for (bool takes : {true, false}) {
    SCOPED_TRACE(takes);
    const std::string from = dir_.Path(takes ? "root/taken-a" : "root/refused-a");
    const std::string to = dir_.Path(takes ? "root/taken-b" : "root/refused-b");
    folder->set_takes_events(takes);
    RenamePath(from, to);
    Settle();
    Tick();
    EXPECT_TRUE(folder->Saw(to));
    const std::string line = "VavoFolderScanner: fs event for \"" + to +
                             "\" wasn't processed, posting event for complement \"" + from + "\"";
    EXPECT_EQ(log_.Contains(line), !takes);
    EXPECT_FALSE(folder->Saw(from));
    Tick();  // the complement is due at once
    EXPECT_EQ(folder->Saw(from), !takes);
  }
}

// A job's later report that the folder did not process the event posts the
// complement as well, marked as coming from the report; a path without a
// record, or one re-armed since, is ignored.
TEST_F(EventTableTest, ReportOfAnUnprocessedEventPostsTheComplement) {
  dir_.MakeDirs("root");
  dir_.WriteFile("root/a", "x");
  const auto folder = Register("root");
  RenamePath(dir_.Path("root/a"), dir_.Path("root/b"));
  Settle();
  scanner_->OnEventProcessed(dir_.Path("root/b"), false);  // still pending
  Tick();
  ASSERT_TRUE(folder->Saw(dir_.Path("root/b")));
  scanner_->OnEventProcessed(dir_.Path("root/elsewhere"), false);
  scanner_->OnEventProcessed(dir_.Path("root/b"), true);
  Tick();
  EXPECT_FALSE(folder->Saw(dir_.Path("root/a")));
  scanner_->OnEventProcessed(dir_.Path("root/b"), false);
  EXPECT_EQ(LogLinesWith("posting event for complement").size(), 1u);
  EXPECT_TRUE(log_.Contains("VavoFolderScanner: fs event for \"" + dir_.Path("root/b") +
                            "\" wasn't processed, posting event for complement \"" + dir_.Path("root/a") +
                            "\" (cb)"));
  Tick();
  EXPECT_TRUE(folder->Saw(dir_.Path("root/a")));
}

// A record refused at dispatch for its name is finished like any other: a
// later change of the path is dispatched (and refused) again.
TEST_F(EventTableTest, PathThatIsNotUtf8IsSkippedAtEachDispatch) {
  dir_.MakeDirs("root");
  const std::string path = dir_.WriteFile("root/bad-\xff", "x");
  const auto folder = Register("root");
  const int64_t start = Now();
  TouchForOneEvent(path);
  Settle();
  Tick();
  // The folder's listing reports such a name too, once for the process;
  // each dispatch reports it again.
  const std::vector<std::string> lines = LogLinesWith("with invalid UTF8 file name");
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines)
    EXPECT_NE(line.find("VavoFolderScanner: Skiping file 'root/bad-"), std::string::npos) << line;
  AdvanceTo(start + 1);
  TouchForOneEvent(path);
  Settle();
  AdvanceTo(start + 2);
  Tick();
  EXPECT_EQ(LogLinesWith("with invalid UTF8 file name").size(), lines.size() + 1);
  EXPECT_FALSE(folder->Saw(path));
}

// The built-in ignore patterns keep litter out of the table, but edits of a
// folder's list files in its preferences folder are reported.
TEST_F(EventTableTest, IgnoredNamesAreSkippedExceptTheListFiles) {
  struct Case {
    const char* name;
    bool reported;
  };
  const Case cases[] = {
      {"plain.txt", true},         {".vavo/IgnoreList", true},
      {".vavo/StreamsList", true}, {".vavo/root_acl_entry", true},
      {".vavo/other", false},      {"draft.tmp", false},
      {"Thumbs.db", false},
  };
  dir_.MakeDirs("root/.vavo");
  for (const Case& c : cases) dir_.WriteFile(std::string("root/") + c.name, "x");
  const auto folder = Register("root");
  for (const Case& c : cases) TouchForOneEvent(dir_.Path(std::string("root/") + c.name));
  Settle();
  Tick();
  for (const Case& c : cases)
    EXPECT_EQ(folder->Saw(dir_.Path(std::string("root/") + c.name)), c.reported) << c.name;
}

TEST_F(EventTableTest, RenameWithAnIgnoredSideReportsOnlyTheOtherSide) {
  struct Case {
    const char* from;
    const char* to;
    std::vector<std::string> journal;
  };
  const Case cases[] = {
      {"a", "a.tmp", {"root: event root/a"}},
      {"b.tmp", "b", {"root: event root/b"}},
      {"c.tmp", "d.tmp", {}},
  };
  dir_.MakeDirs("root");
  for (const Case& c : cases) dir_.WriteFile(std::string("root/") + c.from, "x");
  Register("root");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    journal_.Clear();
    RenamePath(dir_.Path(std::string("root/") + c.from), dir_.Path(std::string("root/") + c.to));
    Settle();
    Tick();
    Tick();
    EXPECT_EQ(journal_.Lines(), c.journal);
  }
}

// An event goes to every registered folder that strictly contains it,
// outermost first; a rename of a registered root runs the root-moved check
// of it and of every folder below it, after the tick's dispatches.
TEST_F(EventTableTest, NestedFoldersGetEventsOutermostFirstAndHearOfMovedRoots) {
  dir_.MakeDirs("tree/inner/deeper");
  dir_.WriteFile("tree/inner/deeper/f", "x");
  Register("tree");
  Register("tree/inner");
  Register("tree/inner/deeper");
  TouchForOneEvent(dir_.Path("tree/inner/deeper/f"));
  Settle();
  Tick();
  EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"tree: event tree/inner/deeper/f",
                                                        "tree/inner: event tree/inner/deeper/f",
                                                        "tree/inner/deeper: event tree/inner/deeper/f"}));
  journal_.Clear();
  RenamePath(dir_.Path("tree/inner"), dir_.Path("tree/moved"));
  Settle();
  Tick();
  EXPECT_EQ(journal_.Lines(),
            (std::vector<std::string>{"tree: event tree/moved", "tree/inner/deeper: root moved",
                                      "tree/inner: root moved"}));
}

}  // namespace

}  // namespace zuza
