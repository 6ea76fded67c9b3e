// A replaced or deleted file moved into the folder's archive from a job's
// work, and what the owner hears of it, through the real job queue.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "files_controller/conflict_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

class ArchiveFileTest : public ConflictQueueTest {};

TEST_F(ArchiveFileTest, AFileGoesIntoTheArchiveOrAwayAndTheOwnerHearsOfAKnownCopy) {
  constexpr uint64_t kNoValue = std::numeric_limits<uint64_t>::max();
  const ByteVector hash(20, 0xAB);
  struct Case {
    const char* what;
    bool archive_on;
    bool file_there;
    ByteVector hash;
    uint64_t value;
    bool answer;
    bool archived;
    bool heard;
  };
  const Case cases[] = {
      {"archived", true, true, hash, 5, true, true, true},
      {"archive off: removed", false, true, hash, 5, true, false, false},
      {"no hash", true, true, ByteVector(), 5, true, true, false},
      {"no value", true, true, hash, kNoValue, true, true, false},
      {"missing file", true, false, hash, 5, false, false, false},
  };
  dir_.MakeDirs(".vavo");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = "arch" + std::to_string(n++);
    dir_.MakeDirs(folder);
    const std::string path = dir_.Path(folder + "/a.txt");
    if (c.file_there) dir_.WriteFile(folder + "/a.txt", "old version");
    OnCore([&] {
      controller_->SetArchiveEnabled(c.archive_on);
      listener_.calls.clear();
    });
    CaptureLog log;
    // From a job's work: another thread than the core thread.
    EXPECT_EQ(controller_->ArchiveFile(path, c.hash, c.value, true), c.answer);
    WaitUntilIdle();

    const std::string copy = ".vavo/Archive/" + folder + "/a.txt";
    EXPECT_EQ(EntryExists(path), c.file_there && !c.answer);
    EXPECT_EQ(ContentsOf(dir_.Path(copy)), c.archived ? "old version" : "");
    const std::vector<std::string> heard =
        c.heard ? std::vector<std::string>{"OnFileArchived " + copy + " " + hash.ToString() + " 5"}
                : std::vector<std::string>{};
    EXPECT_EQ(Heard(), heard);
    EXPECT_EQ(log.Contains("unable to move file \"" + path + "\" to trash, error: 2"), !c.answer);
  }
}

}  // namespace

}  // namespace zuza
