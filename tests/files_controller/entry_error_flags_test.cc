// The entries' error and lock flags: the count of locked entries, the
// owner's notifications, the refused access-list bits and the bits of
// system errors.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "entries/vavo_file_entry.h"
#include "files_controller/entry_helpers_fixture.h"
#include "files_controller/storage_traits_bridge.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

using ErrorFlagsTest = EntryHelpersTest;

TEST_F(ErrorFlagsTest, AnEntryIsCountedWhileItHasBitsAndTheOwnerHearsOfEachChangeOnce) {
  VavoFileEntry* a = Add("a");
  VavoFileEntry* b = Add("b");
  struct Step {
    VavoFileEntry* entry;
    uint8_t bits;
    bool set;
    uint8_t flags_after;
    int32_t locked_after;
    const char* heard;  // the owner's report, or null for none
  };
  const Step steps[] = {
      {a, kFsErrorLocked, true, 1, 1, "OnEntryLockStateChanged a 0"},
      {a, kFsErrorLocked, true, 1, 1, nullptr},  // set already
      {a, kFsErrorAccessDenied, true, 3, 1, "OnEntryLockStateChanged a 1"},
      {b, kFsErrorAccessDenied, true, 2, 2, "OnEntryLockStateChanged b 0"},
      {a, kFsErrorLocked, false, 2, 2, "OnEntryLockStateChanged a 3"},
      {a, kFsErrorLocked, false, 2, 2, nullptr},  // clear already
      {a, kFsErrorAccessDenied, false, 0, 1, "OnEntryLockStateChanged a 2"},
      {b, kFsErrorLocked | kFsErrorAccessDenied, false, 0, 0, "OnEntryLockStateChanged b 2"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.entry->GetPath() << " bits " << int{step.bits} << " set "
                                    << step.set);
    owner_.calls.clear();
    step.entry->SetFlag(VavoFileEntry::kChanged, false);
    controller_->UpdateEntryErrorFlags(step.entry, step.bits, step.set);
    EXPECT_EQ(step.entry->fs_error_type, step.flags_after);
    EXPECT_EQ(controller_->GetLockedEntries(), step.locked_after);
    const std::vector<std::string> heard =
        step.heard ? std::vector<std::string>{step.heard} : std::vector<std::string>{};
    EXPECT_EQ(owner_.calls, heard);
    // A change is saved with the entry.
    EXPECT_EQ(step.entry->HasFlag(VavoFileEntry::kChanged), step.heard != nullptr);
  }
}

TEST_F(ErrorFlagsTest, AccessListBitsAloneAreRefusedWhileTheFolderDoesNotSynchroniseAcls) {
  struct Case {
    const char* what;
    int32_t acl_mode;
    bool permissions;  // what the storage keeps
    uint8_t bits;
    uint8_t flags_after;
  };
  const Case cases[] = {
      {"ACL error, mode 0", 0, true, kFsErrorAcl, 0},
      {"unreadable ACL, mode 0", 0, true, kFsErrorAclUnreadable, 0},
      {"both ACL errors, mode 0", 0, true, kFsErrorAcl | kFsErrorAclUnreadable, 0},
      {"ACL error with a lock, mode 0", 0, true, kFsErrorAcl | kFsErrorLocked, 5},
      {"ACL error, mode 1", 1, true, kFsErrorAcl, 4},
      {"unreadable ACL, mode 2", 2, true, kFsErrorAclUnreadable, 8},
      {"ACL error, mode 1 on storage without permissions", 1, false, kFsErrorAcl, 0},
      {"a lock, mode 0", 0, true, kFsErrorLocked, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageTraits traits;
    traits.permissions = c.permissions;
    ScopedStorageTraits storage(traits);
    Remake();
    owner_.calls.clear();
    settings_->SetByIndex(kPosixFsAclMode, c.acl_mode);
    VavoFileEntry* entry = Add("f");
    CaptureLog log;
    controller_->SetEntryErrorFlags(entry, c.bits);
    EXPECT_EQ(entry->fs_error_type, c.flags_after);
    EXPECT_EQ(controller_->GetLockedEntries(), c.flags_after != 0 ? 1 : 0);
    EXPECT_EQ(owner_.calls.size(), c.flags_after != 0 ? 1u : 0u);
    const bool refused = c.flags_after == 0;
    EXPECT_EQ(log.Contains("Trying to set ACL error while fs acl sync is not enabled - cancelling"), refused);
    EXPECT_EQ(log.Contains("assert failed"), refused);
  }
}

TEST_F(ErrorFlagsTest, AccessListBitsAreClearedWhateverTheMode) {
  settings_->SetByIndex(kPosixFsAclMode, 1);
  VavoFileEntry* entry = Add("f");
  controller_->SetEntryErrorFlags(entry, kFsErrorAcl);
  settings_->SetByIndex(kPosixFsAclMode, 0);
  controller_->ClearEntryErrorFlags(entry, kFsErrorAcl);
  EXPECT_EQ(entry->fs_error_type, 0);
  EXPECT_EQ(controller_->GetLockedEntries(), 0);
}

TEST_F(ErrorFlagsTest, ASystemErrorSetsItsKindOrClearsTheLockKindsWhenAsked) {
  struct Case {
    const char* what;
    uint8_t before;
    int32_t error;
    bool clear;
    uint8_t after;
  };
  const Case cases[] = {
      {"permission denied", 0, EACCES, false, kFsErrorAccessDenied},
      {"locked by another program", 0, kFileLockedError, false, kFsErrorLocked},
      {"locked, then denied", kFsErrorLocked, EACCES, true, kFsErrorLocked | kFsErrorAccessDenied},
      {"no such kind, clearing", kFsErrorLocked | kFsErrorAccessDenied | kFsErrorAcl, ENOENT, true,
       kFsErrorAcl},
      {"success, clearing", kFsErrorLocked, 0, true, 0},
      {"no such kind, keeping", kFsErrorLocked, EIO, false, kFsErrorLocked},
  };
  settings_->SetByIndex(kPosixFsAclMode, 1);
  VavoFileEntry* entry = Add("f");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller_->ClearEntryErrorFlags(entry, 0xFF);
    controller_->SetEntryErrorFlags(entry, c.before);
    controller_->SetEntryErrorFromSystem(entry, c.error, c.clear);
    EXPECT_EQ(entry->fs_error_type, c.after);
    EXPECT_EQ(controller_->GetLockedEntries(), c.after != 0 ? 1 : 0);
  }
}

}  // namespace

}  // namespace zuza
