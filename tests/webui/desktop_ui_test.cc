#include "webui/desktop_ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "codec/zip_writer.h"
#include "core/core_lock.h"
#include "manager/vavo_manager.h"
#include "platform/whole_file.h"
#include "settings/global_settings_test.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"
#include "transfer/test_transfer.h"
#include "webui/desktop_ui_config.h"
#include "webui/html_ui_storage.h"
#include "webui/js_api_test_util.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

// Hands out handles while `accept` is set and records what it was asked.
class TestWindowHost final : public DesktopWindowHost {
 public:
  struct Delivery {
    DesktopWindowHandle window;
    int32_t id;
    std::string text;
    bool can_defer;
  };

  std::optional<DesktopWindowHandle> OpenWindow(const DesktopWindowDescription& request,
                                                DesktopUIWindowListener*) override {
    requests.push_back(request);
    if (!accept) return std::nullopt;
    return ++last_handle;
  }
  void ActivateWindow(DesktopWindowHandle window) override { activated.push_back(window); }
  bool SendCallback(DesktopWindowHandle window, int32_t id, std::string_view text, bool can_defer) override {
    deliveries.push_back({window, id, std::string(text), can_defer});
    return true;
  }
  std::optional<DesktopWindowGeometry> GetGeometry(DesktopWindowHandle) override { return geometry; }
  void ApplyTheme(DesktopWindowHandle window, uint32_t theme) override { themes.emplace_back(window, theme); }
  void AddToDesktopIntegration(std::string_view folder_path) override { integrated.emplace_back(folder_path); }

  bool accept = true;
  DesktopWindowHandle last_handle = 100;
  std::vector<DesktopWindowDescription> requests;
  std::vector<DesktopWindowHandle> activated;
  std::vector<Delivery> deliveries;
  std::optional<DesktopWindowGeometry> geometry;
  std::vector<std::pair<DesktopWindowHandle, uint32_t>> themes;
  std::vector<std::string> integrated;
};

// A stored (not deflated) archive of one config.json, so two texts of one
// length give archives of one length.
ByteVector ArchiveOf(const TempDir& dir, const std::string& config) {
  const std::string path = dir.Path("ui.zip");
  ZipFileWriter writer;
  EXPECT_TRUE(writer.Create(path.c_str(), 0600));
  EXPECT_TRUE(writer.OpenEntry("config.json", 0, false));
  EXPECT_TRUE(writer.Write(config.data(), config.size()));
  EXPECT_TRUE(writer.Finish());
  return ReadWholeFile(path.c_str(), kNoSizeCap).value();
}

constexpr char kWindows[] =
    R"([{"id":"main","html":"index.html","width":900,"height":600,"min-width":700},
        {"id":"sharewithsync","html":"share.html","width":500,"height":400},
        {"id":"error","html":"error.html","width":400,"height":200,"topmost":true,"resizeable":false}])";

TEST(DesktopUIConfigTest, WindowObjectsAreReadWholeOrNotAtAll) {
  const auto windows = ParseDesktopUIConfig(std::string("// windows\n") + kWindows + " /* end */");
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 3u);
  const DesktopWindowDescription& main = (*windows)[0];
  EXPECT_EQ(main.id, "main");
  EXPECT_EQ(main.html, "index.html");
  EXPECT_EQ(main.min_width, 700);
  EXPECT_EQ(main.min_height, 600);  // not given: the height
  EXPECT_EQ(main.x, -1);
  EXPECT_TRUE(main.resizeable);
  EXPECT_FALSE(main.topmost);
  EXPECT_EQ((*windows)[2].min_width, 400);
  EXPECT_TRUE((*windows)[2].topmost);
  EXPECT_FALSE((*windows)[2].resizeable);
  EXPECT_TRUE(ParseDesktopUIConfig("[]"));

  for (const char* text : {
           R"([{"id":"main","colour":"red"}])",
           R"([{"id":"main","width":"900"}])",
           R"([{"id":"main","topmost":1}])",
           R"([{"id":null}])",
           R"([{"id":"main","inner":{"id":"x"}}])",
           R"([{"id":"main","sizes":[1,2]}])",
           R"([[{"id":"main"}]])",
           R"({"id":"main"})",
           R"([{"id":"main"})",
           R"(["main"])",
           R"([{"id":"main","width":4294967296}])",
           "",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseDesktopUIConfig(text));
  }
}

class DesktopUITest : public ::testing::Test {
 protected:
  void UseArchive(const std::string& config) {
    archive_ = ArchiveOf(dir_, config);
    store_ = std::make_unique<HtmlUIStorage>(std::span<const uint8_t>(archive_.data(), archive_.size()));
    ui_ = std::make_unique<DesktopUI>(host_, *store_);
  }

  TempDir dir_;
  ByteVector archive_;
  TestWindowHost host_;
  std::unique_ptr<HtmlUIStorage> store_;
  std::unique_ptr<DesktopUI> ui_;
};

TEST_F(DesktopUITest, AnInvalidConfigLoadsNothingAndIsNeverReadAgain) {
  // Each bad text with a good one of its length, so the archive can be
  // swapped in place.
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"id":"main","widtx":9}])", R"([{"id":"main","width":9}])"},
      {R"([{"id":"main","width":"9"}])", R"([{"id":"main","width":  9}])"},
  };
  for (const auto& [bad, good] : cases) {
    SCOPED_TRACE(bad);
    ASSERT_EQ(bad.size(), good.size());
    host_.requests.clear();
    UseArchive(bad);
    const ByteVector fixed = ArchiveOf(dir_, good);
    ASSERT_EQ(fixed.size(), archive_.size());

    // A developer's folder at start-up: the first lookup goes to the archive.
    dir_.MakeDirs("ui");
    dir_.WriteFile("ui/config.json", good);
    store_->SetFolder(dir_.Path("ui"));
    EXPECT_TRUE(ui_->LoadConfig());

    CaptureLog log;
    ui_ = std::make_unique<DesktopUI>(host_, *store_);
    EXPECT_FALSE(ui_->FindWindowDescription("main"));
    EXPECT_TRUE(store_->UsesArchive());
    // The carried file is broken: a fault of the build, reported.
    EXPECT_TRUE(log.Contains("assert failed"));
    memcpy(archive_.data(), fixed.data(), fixed.size());
    EXPECT_FALSE(ui_->FindWindowDescription("main"));
    EXPECT_FALSE(ui_->ShowMainWindow());
    EXPECT_TRUE(host_.requests.empty());

    // The same archive, read by a fresh host, is fine now.
    DesktopUI fresh(host_, *store_);
    const auto main = fresh.FindWindowDescription("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->width, 9);
    EXPECT_EQ(main->min_width, 9);  // no "min-width": the width
  }
}

TEST_F(DesktopUITest, ACallbackWaitsForTheMainWindowAndOnlyTheLastOneIsKept) {
  UseArchive(kWindows);
  host_.accept = false;
  EXPECT_FALSE(ui_->SendCallback(42, "first", true));
  EXPECT_FALSE(ui_->SendCallback(4, "second", true));
  EXPECT_FALSE(ui_->SendCallback(5, "not shown", false));
  ASSERT_EQ(host_.requests.size(), 2u);
  EXPECT_EQ(host_.requests[0].html, "zorvexui://vavo/index.html");
  EXPECT_EQ(host_.requests[0].parameter, "");
  EXPECT_TRUE(host_.deliveries.empty());

  host_.accept = true;
  EXPECT_TRUE(ui_->ShowMainWindow());
  // Opening: a second request waits for the page.
  EXPECT_FALSE(ui_->ShowMainWindow());
  EXPECT_EQ(host_.requests.size(), 3u);
  ui_->OnMainWindowReady(host_.last_handle);
  ASSERT_EQ(host_.deliveries.size(), 1u);
  EXPECT_EQ(host_.deliveries[0].id, 4);
  EXPECT_EQ(host_.deliveries[0].text, "second");
  EXPECT_TRUE(host_.deliveries[0].can_defer);

  // With the window there: delivered at once, or shown and delivered.
  EXPECT_TRUE(ui_->SendCallback(5, "now", false));
  EXPECT_TRUE(ui_->SendTextToMainWindow("/home/u/Docs"));
  ASSERT_EQ(host_.deliveries.size(), 3u);
  EXPECT_EQ(host_.deliveries[1].text, "now");
  EXPECT_FALSE(host_.deliveries[1].can_defer);
  EXPECT_EQ(host_.deliveries[2].id, 42);
  EXPECT_EQ(host_.deliveries[2].text, R"({"value":"/home/u/Docs"})");
  EXPECT_EQ(host_.activated, std::vector<DesktopWindowHandle>{host_.last_handle});
}

TEST_F(DesktopUITest, AClosedMainWindowLeavesItsGeometryForTheNextOne) {
  UseArchive(kWindows);
  ASSERT_TRUE(ui_->ShowMainWindow());
  const DesktopWindowHandle first = host_.last_handle;
  ui_->OnMainWindowReady(first);
  host_.geometry = DesktopWindowGeometry{10, 20, 300, 800};
  ui_->OnWindowClosed(first);
  EXPECT_FALSE(ui_->SendCallback(5, "no window", false));
  ASSERT_TRUE(ui_->ShowMainWindow());
  const DesktopWindowDescription& again = host_.requests.back();
  EXPECT_EQ(again.x, 10);
  EXPECT_EQ(again.y, 20);
  EXPECT_EQ(again.width, 700);  // not below the minimum
  EXPECT_EQ(again.height, 800);
}

TEST_F(DesktopUITest, OneErrorWindowPerCodeWhileItIsOpen) {
  UseArchive(kWindows);
  ASSERT_TRUE(ui_->ShowErrorWindow(603, "/data/a\"b", ""));
  const DesktopWindowHandle first = host_.last_handle;
  ASSERT_EQ(host_.requests.size(), 1u);
  EXPECT_EQ(host_.requests[0].html, "zorvexui://vavo/error.html");
  EXPECT_EQ(host_.requests[0].parameter, R"({"folder":"/data/a\"b","route":"error/603"})");
  EXPECT_TRUE(host_.requests[0].topmost);

  EXPECT_TRUE(ui_->ShowErrorWindow(603, "/other", "f.txt"));
  EXPECT_EQ(host_.requests.size(), 1u);
  EXPECT_EQ(host_.activated, std::vector<DesktopWindowHandle>{first});

  ASSERT_TRUE(ui_->ShowErrorWindow(100, "", "f.txt"));
  EXPECT_EQ(host_.requests.back().parameter, R"({"file":"f.txt","route":"error/100"})");
  ui_->OnWindowClosed(first);
  EXPECT_TRUE(ui_->ShowErrorWindow(603, "", ""));
  EXPECT_EQ(host_.requests.size(), 3u);
  EXPECT_EQ(host_.requests.back().parameter, R"({"route":"error/603"})");

  // The core's word of an incompatible device is the same window.
  ui_->OnMyDevicesIncompatibleDevice();
  EXPECT_EQ(host_.requests.size(), 3u);
  EXPECT_EQ(host_.activated.back(), host_.last_handle);

  host_.accept = false;
  EXPECT_FALSE(ui_->ShowErrorWindow(7, "", ""));
}

TEST_F(DesktopUITest, ShareWindowAndLinksCarryTheirParameters) {
  UseArchive(kWindows);
  EXPECT_TRUE(ui_->ShowShareWindow(18446744073709551615ull));
  EXPECT_EQ(host_.requests.back().id, "sharewithsync");
  EXPECT_EQ(host_.requests.back().parameter, "{\"route\":\"share/18446744073709551615\"}");

  ASSERT_TRUE(ui_->ShowMainWindow());
  ui_->OnMainWindowReady(host_.last_handle);
  ui_->SendLinkToMainWindow("https://link.example/x?f=/tmp/a:b&g=1");
  ui_->SendLinkToMainWindow("https://link.example/x?f=a%20b");
  ui_->SendLinkToMainWindow("https://link.example/x?g=\"q\"");
  ASSERT_EQ(host_.deliveries.size(), 3u);
  EXPECT_EQ(host_.deliveries[0].id, 4);
  EXPECT_EQ(host_.deliveries[0].text.find("f=/tmp/a:b"), std::string::npos) << host_.deliveries[0].text;
  EXPECT_NE(host_.deliveries[0].text.find("&g=1"), std::string::npos) << host_.deliveries[0].text;
  EXPECT_EQ(host_.deliveries[1].text, R"({"value":"https://link.example/x?f=a%20b"})");
  // A quote in the link stays inside the JSON string.
  EXPECT_EQ(host_.deliveries[2].text, R"({"value":"https://link.example/x?g=\"q\""})");
}

TEST_F(DesktopUITest, TheThemeReachesTheMainWindowOnly) {
  UseArchive(kWindows);
  ui_->ApplyTheme(2);
  EXPECT_TRUE(host_.themes.empty());
  ASSERT_TRUE(ui_->ShowMainWindow());
  ui_->OnMainWindowReady(host_.last_handle);
  ASSERT_TRUE(ui_->ShowErrorWindow(603, "", ""));
  ui_->ApplyTheme(3);
  EXPECT_EQ(host_.themes, (std::vector<std::pair<DesktopWindowHandle, uint32_t>>{{101, 3}}));
  ui_->OnWindowClosed(101);
  ui_->ApplyTheme(4);
  EXPECT_EQ(host_.themes.size(), 1u);
}

TEST_F(DesktopUITest, WindowsForTheScriptBridgeAndItsFiles) {
  UseArchive(kWindows);
  ASSERT_TRUE(ui_->OpenWindow("about.html", "{}", 320, 240, true));
  const DesktopWindowDescription& request = host_.requests.back();
  EXPECT_EQ(request.html, "zorvexui://vavo/about.html");
  EXPECT_EQ(request.min_width, 320);
  EXPECT_EQ(request.min_height, 240);
  EXPECT_EQ(request.x, -1);
  EXPECT_TRUE(request.resizeable);

  store_->LoadEmbeddedZip();
  ByteVector bytes;
  EXPECT_TRUE(ui_->ReadUIFile("config.json", &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kWindows);
  EXPECT_FALSE(ui_->ReadUIFile("missing.html", &bytes));
  dir_.MakeDirs("ui");
  dir_.WriteFile("ui/empty.txt", "");
  store_->SetFolder(dir_.Path("ui"));
  EXPECT_FALSE(ui_->ReadUIFile("empty.txt", &bytes));
}

class DesktopUIWithManagerTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    SetStoragePath(storage_.path());
    CreateVavoManager();
    g_main_settings.is_firstrun_window_shown = 1;
  }
  void TearDown() override {
    DestroyVavoManager();
    SetStoragePath("");
  }
  TempDir storage_;
};

TEST_F(DesktopUIWithManagerTest, TheThemeActionReachesTheInstalledDesktopUI) {
  TestWindowHost host;
  HtmlUIStorage store;
  DesktopUI ui(host, store);
  VavoManager* manager = GetVavoManager();
  manager->SetDesktopUI(&ui);
  ASSERT_TRUE(ui.ShowMainWindow());
  ui.OnMainWindowReady(host.last_handle);
  const std::shared_ptr<VavoJSApi> api = MakeVavoJSApi();
  EXPECT_EQ(RunAction(*api, "setusertheme", {{"value", "x"}}).code, 500u);
  EXPECT_EQ(RunAction(*api, "setusertheme", {{"value", "2"}}).code, 200u);
  EXPECT_EQ(host.themes, (std::vector<std::pair<DesktopWindowHandle, uint32_t>>{{host.last_handle, 2}}));
  EXPECT_EQ(g_main_settings.theme.load(), 2);
  // None installed: the theme is only stored.
  manager->SetDesktopUI(nullptr);
  EXPECT_EQ(RunAction(*api, "setusertheme", {{"value", "3"}}).code, 200u);
  EXPECT_EQ(host.themes.size(), 1u);
  EXPECT_EQ(g_main_settings.theme.load(), 3);
}

// A folder added in the my-devices folders' storage hands that storage, as
// the settings give it, to the desktop's integration; any other folder does
// not.
TEST_F(DesktopUIWithManagerTest, FoldersInTheMyDevicesStorageHandItToTheDesktop) {
  const std::string storage = storage_.Path("Quorvik Zuza");
  g_main_settings.folders_storage_path.Set(storage + "/");
  TestWindowHost host;
  HtmlUIStorage store;
  DesktopUI ui(host, store);
  CoreLock lock;
  VavoManager* manager = GetVavoManager();
  struct Case {
    std::string path;
    bool handed;
  };
  const Case cases[] = {
      {storage + "/Photos", true},
      {storage + "/Photos/2024", true},
      {storage, true},
      {storage + "//Docs/", true},
      {storage + " 2/Photos", false},
      {storage_.Path("Photos"), false},
      {"/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    host.integrated.clear();
    auto folder = std::make_shared<TestTransfer>(*manager->GetRunContext());
    folder->SetPath(c.path);
    ui.OnVavoFolderAdded(folder.get());
    if (c.handed) {
      EXPECT_EQ(host.integrated, std::vector<std::string>{storage});
    } else {
      EXPECT_TRUE(host.integrated.empty());
    }
  }
}

TEST_F(DesktopUIWithManagerTest, TheManagerKnowsWhetherTheMainWindowIsShown) {
  TestWindowHost host;
  HtmlUIStorage store;
  DesktopUI ui(host, store);
  VavoManager* manager = GetVavoManager();
  EXPECT_FALSE(manager->IsUIShown());
  ASSERT_TRUE(ui.ShowMainWindow());
  EXPECT_TRUE(manager->IsUIShown());
  CaptureLog log;
  ui.OnWindowClosed(host.last_handle);
  EXPECT_FALSE(manager->IsUIShown());
  // The terms were agreed: closing the window is no reason to quit.
  EXPECT_FALSE(log.Contains("Quit reason"));
}

TEST(BuiltInDesktopUITest, TheCarriedConfigDescribesTheThreeWindows) {
  TestWindowHost host;
  HtmlUIStorage store;
  DesktopUI ui(host, store);
  CaptureLog log;
  for (const char* id : {DesktopUI::kMainWindowId, DesktopUI::kShareWindowId, DesktopUI::kErrorWindowId}) {
    SCOPED_TRACE(id);
    const auto window = ui.FindWindowDescription(id);
    ASSERT_TRUE(window);
    EXPECT_GT(window->width, 0);
    EXPECT_GE(window->width, window->min_width);
  }
  EXPECT_FALSE(log.Contains("assert failed"));
}

// A headless daemon reaches the desktop UI whenever a desktop action comes
// (an error to show, a link or a folder to hand over): the first lookup of
// the descriptions is a normal one, and asserts nothing.
TEST(HeadlessWindowHostTest, OpensNothingAndAssertsNothing) {
  const std::pair<const char*, std::function<bool(DesktopUI&)>> first_actions[] = {
      {"main window", [](DesktopUI& ui) { return ui.ShowMainWindow(); }},
      {"share window", [](DesktopUI& ui) { return ui.ShowShareWindow(1); }},
      {"error window", [](DesktopUI& ui) { return ui.ShowErrorWindow(603, "/data/a", ""); }},
      {"text", [](DesktopUI& ui) { return ui.SendTextToMainWindow("/data/a"); }},
      {"link", [](DesktopUI& ui) { return ui.SendLinkToMainWindow("https://link.example/x?f=a"); }},
      {"callback without showing", [](DesktopUI& ui) { return ui.SendCallback(4, "x", false); }},
  };
  for (const auto& [what, action] : first_actions) {
    SCOPED_TRACE(what);
    HtmlUIStorage store;
    DesktopUI ui(GetDesktopWindowHost(), store);
    CaptureLog log;
    EXPECT_FALSE(action(ui));
    EXPECT_FALSE(action(ui));
    EXPECT_FALSE(log.Contains("assert failed"));
  }
}

}  // namespace

}  // namespace zuza
