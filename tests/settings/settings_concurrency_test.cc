// Readers on many threads while one thread changes values: every read sees a
// whole old or new value. Meant for the ThreadSanitizer build as much as for
// its own checks.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "global_settings_test.h"
#include "netconfig/webui_settings.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

using SettingsConcurrency = GlobalSettingsTest;

TEST_F(SettingsConcurrency, ReadersSeeWholeValuesWhileOneThreadWrites) {
  constexpr int kReaders = 8;
  constexpr int kWrites = 2000;
  const std::vector<std::string> paths = {"/srv/a", "/srv/a-much-longer-path-that-leaves-the-small-buffer/b"};
  const std::set<std::string> proxies = {"", "proxy-one:3128", "proxy-two.example.net:8080"};
  const GlobalSettingId vendor = Id("vendor");
  const GlobalSettingId proxy = Id("proxy.proxy");
  const GlobalSettingId rate = Id("max_dl_rate");
  const GlobalSettingId password = Id("webui.password");
  ASSERT_TRUE(SetSettingFromText(vendor, paths[0].c_str()));
  ASSERT_TRUE(SetSettingFromText(proxy, ""));

  std::latch start(kReaders + 1);
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      start.arrive_and_wait();
      // At least one pass after the writer finished, so every reader reads.
      bool last = false;
      while (!last) {
        last = done.load();
        std::string text = GetSettingValueText(vendor).value_or("?");
        if (text != paths[0] && text != paths[1]) ++bad_reads;
        if (!proxies.count(GetSettingValueText(proxy).value_or("?"))) ++bad_reads;
        int32_t direct = g_main_settings.max_dl_rate.load(std::memory_order_relaxed);
        if (direct != 0 && direct != 100) ++bad_reads;
        std::string rate_text = GetSettingValueText(rate).value_or("?");
        if (rate_text != "0" && rate_text != "100") ++bad_reads;
        std::optional<std::string> salt = g_webui_settings.salt.Get();
        if (salt && !salt->empty() && salt->size() != 44) ++bad_reads;
        if (!GetSettingValueText(password).value_or("").empty()) ++bad_reads;
      }
    });
  }

  start.arrive_and_wait();
  int failed_writes = 0;
  for (int i = 0; i < kWrites; ++i) {
    failed_writes += !SetSettingFromText(vendor, paths[i % 2].c_str());
    failed_writes += !SetSettingFromText(proxy, i % 3 == 0 ? "proxy-one:3128" : "proxy-two.example.net:8080");
    failed_writes += !SetSettingFromText(rate, i % 2 ? "100" : "0");
    if (i % 100 == 0) failed_writes += !SetSettingFromText(password, "pw");
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failed_writes, 0);
  EXPECT_EQ(bad_reads.load(), 0);
}

}  // namespace

}  // namespace zuza
