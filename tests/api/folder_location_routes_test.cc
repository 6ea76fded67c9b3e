// The three ways a user adds a folder, against one started manager: a
// folder listed in vavo.conf, the web UI's "addsyncfolder" action and API
// version 1's add_folder. Each hands the manager a path as the user spelt
// it; the folder, its files controller and the folder scanner must all hold
// the one location the manager made of it, and the directory root's verdict
// on that location must hold alike on every route.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/json_reply.h"
#include "api/vavo_api.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "config/vavo_config.h"
#include "config_apply/config_target.h"
#include "config_apply/vavo_config_applier.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "files_controller/vavo_files_controller.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "transfer/base_transfer.h"
#include "webui/js_api_test_util.h"
#include "webui/started_js_api_fixture.h"

namespace zuza {
namespace {

using api_test::ParseJsonReply;

class FolderLocationRoutesTest : public StartedJsApiTest {
 protected:
  // vavo.conf lists every folder it made so far: a record without one
  // would remove it.
  BaseTransfer* AddThroughConfig(const std::string& spelling) {
    const std::string secret = VavoSecret::GenerateReadWrite().value();
    if (!config_entries_.empty()) config_entries_ += ",";
    config_entries_ += R"({"dir": ")" + spelling + R"(", "secret": ")" + secret + R"("})";
    auto config = std::make_shared<VavoConfig>();
    EXPECT_TRUE(config->LoadFile(dir_.WriteFile("vavo.conf", R"({"shared_folders": [)" + config_entries_ + "]}")))
        << config->error;
    VavoConfigApplier(*config).ApplyFolders(/*set_device_name=*/false, *GetConfigTarget());
    CoreLock lock;
    return manager_->FindFolderByShareId(VavoSecret::Create(secret)->GetShareId());
  }

  BaseTransfer* AddThroughWebUI(const std::string& spelling) {
    const ActionReply reply = Run("addsyncfolder", {{"path", spelling.c_str()}});
    const BencodedDict* value = reply.Value();
    if (!value || !value->Find("folderid") || value->Find("error")) return nullptr;
    CoreLock lock;
    return manager_->FindFolderById(std::stoull(value->GetString("folderid")));
  }

  BaseTransfer* AddThroughApi(const std::string& spelling) {
    BencodedDict params;
    params.SetStringObj("method", "add_folder");
    params.SetStringObj("dir", spelling);
    std::string reply;
    CoreLock lock;
    if (api_v1_.Dispatch("add_folder", params, reply) != 0) return nullptr;
    const BencEntity answer = ParseJsonReply(reply);
    const BencodedDict* dict = answer.AsDict();
    if (!dict || dict->GetInt64("error", -1) != 0 || !dict->Find("id")) return nullptr;
    return manager_->FindFolderById(static_cast<uint64_t>(dict->GetInt64("id")));
  }

  std::string config_entries_;
  VavoApi api_v1_{&RegisterApiV1Methods};
};

TEST_F(FolderLocationRoutesTest, EveryRouteHandsTheScannerTheOneLocationOfThePath) {
  // A folder's errors count only with a wall-clock stamp.
  RealTimeInClockCache real_time;
  const std::shared_ptr<VavoFolderScanner> scanner = manager_->GetRunContext()->folder_scanner();
  ASSERT_NE(scanner, nullptr);
  const std::string real = std::filesystem::canonical(dir_.MakeDirs("data")).string();
  dir_.Symlink("via", real);
  dir_.MakeDirs("outside");
  ASSERT_TRUE(manager_->SetDirectoryRoot(real));

  struct Route {
    const char* name;
    std::function<BaseTransfer*(const std::string& spelling)> add;
  };
  const Route routes[] = {
      {"conf", [this](const std::string& spelling) { return AddThroughConfig(spelling); }},
      {"webui", [this](const std::string& spelling) { return AddThroughWebUI(spelling); }},
      {"api", [this](const std::string& spelling) { return AddThroughApi(spelling); }},
  };
  for (const Route& route : routes) {
    const std::string name = route.name;
    dir_.MakeDirs("data/" + name);
    const std::string location = real + "/" + name;
    BaseTransfer* folder = route.add(dir_.Path("via//" + name + "/"));
    ASSERT_NE(folder, nullptr) << name;
    ASSERT_TRUE(WaitUnderLock([&] {
      const std::shared_ptr<VavoFilesController>& controller = folder->GetFilesController();
      return controller && controller->IsWatching();
    })) << name;
    {
      CoreLock lock;
      EXPECT_EQ(folder->GetPath(), location) << name;
      EXPECT_EQ(folder->GetFilesController()->GetVavoPath(), location) << name;
    }
    EXPECT_FALSE(scanner->IsPathIgnored(location + "/file")) << name << ": registered where the path leads";
    EXPECT_TRUE(scanner->IsPathIgnored(dir_.Path("via/" + name + "/file"))) << name << ": not under the link";

    // Outside the directory root, whichever route asks: no folder, nothing
    // for the scanner.
    const std::string refused = dir_.Path("outside//" + name);
    EXPECT_EQ(route.add(refused), nullptr) << name;
    EXPECT_TRUE(scanner->IsPathIgnored(refused + "/file")) << name;
  }
}

}  // namespace
}  // namespace zuza
