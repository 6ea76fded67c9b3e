#pragma once
// What the tests of conflict names share: storage that, like a file share,
// does not tell names apart by case (while the disk below the test is the
// local one), entries added to a controller's tree, and a controller on the
// real core thread, job queue and disk worker, with a recording owner.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/trash_folder_fixture.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files/path_vector.h"
#include "files_controller/job_queue_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"

namespace zuza {

// The local file system, seen as storage whose names ignore case; with
// keeps_names false, as storage that keeps no names on disk.
class CaseBlindBridge : public FSBridgeImpl {
 public:
  CaseBlindBridge(std::string root, bool keeps_names)
      : FSBridgeImpl(std::move(root)), keeps_names_(keeps_names) {}
  bool IsCaseSensitive() const override { return false; }
  bool KeepsNamesOnDisk() const override { return keeps_names_; }

 private:
  const bool keeps_names_;
};

inline FSBridgeFactory CaseBlindStorage(bool keeps_names = true) {
  return [keeps_names](const std::string& path) -> std::shared_ptr<FSBridgeImplBase> {
    return std::make_shared<CaseBlindBridge>(path, keeps_names);
  };
}

// A created entry of the controller's tree at path (its parent must be
// there), present locally, kept on disk under name_on_disk when one is
// given. On the core thread.
inline VavoFileEntry* AddConflictEntry(VavoFilesController& controller, const std::string& path,
                                       EntryType type = EntryType::kFile,
                                       std::string_view name_on_disk = {}) {
  VavoFileEntry entry = VavoFileEntry::ConstructForPath(*controller.GetFolderKey(), PathVector(path),
                                                        controller.GetRootPath(), type);
  entry.state = EntryState::kCreated;
  entry.SetFlag(VavoFileEntry::kExistsOnDisk, true);
  VavoFileEntry* added = controller.GetTree().AddEntry(entry);
  if (added && !name_on_disk.empty()) added->SetNameOnDisk(name_on_disk);
  return added;
}

// The fixture's controller stores its folder on case-blind storage and
// reports to listener_.
class ConflictQueueTest : public JobQueueTest {
 protected:
  void SetUp() override {
    JobQueueTest::SetUp();
    OnCore([&] { controller_->SetListener(&listener_); });
  }
  void TearDown() override {
    WaitUntilIdle();
    OnCore([&] { controller_->SetListener(nullptr); });
    JobQueueTest::TearDown();
  }

  // What the owner heard, read on the core thread.
  std::vector<std::string> Heard() {
    std::vector<std::string> calls;
    OnCore([&] { calls = listener_.calls; });
    return calls;
  }

  // The name on disk the tree holds for path; "" for none, "missing" when
  // the tree has no entry there.
  std::string TreeNameOnDisk(const std::string& path) {
    std::string name;
    OnCore([&] {
      const VavoFileEntry* entry = controller_->FindEntry(path);
      name = !entry ? "missing" : entry->HasNameOnDisk() ? entry->GetNameOnDisk() : "";
    });
    return name;
  }

  // Made before the fixture's controller, which takes its storage from it.
  ScopedArchiveBridge storage_{CaseBlindStorage()};
  RecordingFilesControllerListener listener_;
};

}  // namespace zuza
