#pragma once
// CoreEventsTest: what a test of the core events the user interfaces turn
// into callbacks and notices needs: the process-wide settings at their
// defaults, the language table's English texts, a manager made (not
// started) for the core state and the run context, a fake clock read into
// the clock cache, and the core lock held; Folder makes a folder of the
// manager's run context that the manager does not list.

#include <cstdint>
#include <memory>
#include <string>

#include "base/localized_text_table.h"
#include "core/core_lock.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "settings/global_settings_test.h"
#include "support/fake_clock.h"
#include "transfer/test_transfer.h"

namespace zuza {

class CoreEventsTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    LocalizedTextTable::BuildDefaultStrings();
    // Errors are stamped with the cached wall clock; an unstamped one counts
    // for nothing.
    RefreshClockCache();
    CreateVavoManager();
    manager_ = GetVavoManager();
  }
  void TearDown() override { DestroyVavoManager(); }

  std::shared_ptr<TestTransfer> Folder(uint64_t id, const std::string& path) {
    auto folder = std::make_shared<TestTransfer>(*manager_->GetRunContext());
    folder->SetId(id);
    folder->SetPath(path);
    return folder;
  }

  FakeClock clock_;
  CoreLock lock_;
  VavoManager* manager_ = nullptr;
};

}  // namespace zuza
