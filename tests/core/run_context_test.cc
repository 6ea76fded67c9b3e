#include "core/run_context.h"

#include <gtest/gtest.h>

#include <memory>

#include "diskio/disk_io.h"
#include "jobs/worker_pool.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

TEST(RunContext, HandsTheServicesItWasGivenUntilTheirOwnerLetsGo) {
  RunContext context = MakeDefaultRunContext(SettingsView(g_main_settings));
  ASSERT_NE(context.settings(), nullptr);
  EXPECT_EQ(context.disk_io(), nullptr);
  EXPECT_EQ(context.worker_pool(), nullptr);
  EXPECT_EQ(context.features(), nullptr);
  EXPECT_EQ(context.dns_resolver(), nullptr);
  EXPECT_EQ(context.folder_scanner(), nullptr);
  // Each default context gets a store of its own.
  EXPECT_NE(MakeDefaultRunContext(SettingsView(g_main_settings)).settings(), context.settings());

  auto disk_io = std::make_shared<DiskIO>(context.settings(), SettingsView(g_main_settings));
  auto pool = std::make_shared<WorkerPool>(1);
  context.set_disk_io(disk_io);
  context.set_worker_pool(pool);
  std::shared_ptr<RunContext> copy = MakeRunContext(context);
  EXPECT_EQ(copy->settings(), context.settings());
  EXPECT_EQ(copy->disk_io(), disk_io);
  EXPECT_EQ(copy->worker_pool(), pool);

  // The copy is its own: changing the value later leaves it as it was.
  context.set_settings(std::make_shared<TransferSettings>(nullptr));
  EXPECT_NE(copy->settings(), context.settings());

  // Held weakly: the owner decides when they go.
  pool->Stop();
  pool.reset();
  disk_io.reset();
  EXPECT_EQ(copy->disk_io(), nullptr);
  EXPECT_EQ(copy->worker_pool(), nullptr);
}

// Every copy reads the record the context was made over, live: a setting
// changed after the copies were handed out is what they read next, and a
// test's own record never leaks into the process's.
TEST(RunContext, EveryCopyReadsTheMainSettingsItWasMadeOverLive) {
  MainSettings own;
  own.max_active_downloads.store(3);
  const int32_t process_value = g_main_settings.max_active_downloads.load();
  const RunContext context = MakeDefaultRunContext(SettingsView(own));
  const std::shared_ptr<RunContext> copy = MakeRunContext(context);
  const std::shared_ptr<RunContext> copy_of_copy = MakeRunContext(*copy);
  EXPECT_EQ(copy_of_copy->main_settings()->max_active_downloads.load(), 3);

  own.max_active_downloads.store(process_value + 7);
  const RunContext* const holders[] = {&context, copy.get(), copy_of_copy.get()};
  for (const RunContext* holder : holders) {
    EXPECT_EQ(&*holder->main_settings(), &own);
    EXPECT_EQ(holder->main_settings()->max_active_downloads.load(), process_value + 7);
  }
  EXPECT_EQ(g_main_settings.max_active_downloads.load(), process_value);
}

}  // namespace

}  // namespace zuza
