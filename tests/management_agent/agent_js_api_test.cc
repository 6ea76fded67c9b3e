// The agent's web UI actions in a running manager: the managed client's
// state and server address, the refusals of the file lists, a manager
// without a managed client, and the answer of every action after Shutdown.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "management_agent/agent_console_fixture.h"
#include "management_agent/agent_js_api.h"
#include "management_agent/managed_client.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "torrent/test_torrent.h"
#include "torrent/torrent_controller.h"
#include "transfer/base_transfer.h"

namespace zuza {
namespace {

struct Answer {
  unsigned status;
  BencodedDict result;
};

class AgentJSApiTest : public AgentConsoleTest {
 protected:
  Answer Ask(const std::string& action, const std::vector<std::pair<const char*, std::string>>& params = {}) {
    BencodedDict query;
    for (const auto& [key, text] : params) query.SetText(key, text);
    Answer answer;
    answer.status = api_->ProcessAction(action, query, answer.result, VavoApiActionSource{});
    return answer;
  }

  std::string FolderId() {
    VavoFolder* folder = AddDeviceFolder(*GetVavoManager(), dir_.MakeDirs("share"));
    CoreLock lock;
    return folder ? std::to_string(folder->GetId()) : "0";
  }

  const std::shared_ptr<AgentJSApi> api_ = std::make_shared<AgentJSApi>();
};

TEST_F(AgentJSApiTest, TheManagedClientsStateAndServerAddress) {
  StartWithConsole(console_.address());
  const Answer state = Ask("getmanagedclientstate");
  ASSERT_EQ(state.status, 200u) << state.result.ToJson();
  const BencodedDict* value = state.result.GetDictConst("value");
  ASSERT_TRUE(value);
  std::vector<std::string> keys;
  for (const auto& [key, unused] : *value) keys.push_back(key);
  // No state detail yet, so no "message".
  EXPECT_EQ(keys, (std::vector<std::string>{"addr", "management_server_config", "policy_id", "state"}));
  EXPECT_EQ(value->GetString("addr"), console_.address());
  EXPECT_TRUE(value->GetBool("management_server_config"));
  EXPECT_EQ(value->GetInt64("policy_id"), -1);

  for (const char* address : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    const Answer refused = address ? Ask("setserveraddr", {{"address", address}}) : Ask("setserveraddr");
    EXPECT_EQ(refused.status, 500u);
    EXPECT_EQ(refused.result.GetString("error"), "Address is invalid or the same");
  }
  const Answer same = Ask("setserveraddr", {{"address", console_.address()}});
  EXPECT_EQ(same.status, 200u) << same.result.ToJson();
  EXPECT_EQ(same.result.Find("value"), nullptr);
  EXPECT_EQ(Ask("getmanagedclientstate").result.GetDictConst("value")->GetString("addr"), console_.address());
}

TEST_F(AgentJSApiTest, TheFileListsRefuseWhatTheyCannotRead) {
  StartWithConsole(console_.address());
  const std::string id = FolderId();
  struct Case {
    std::vector<std::pair<const char*, std::string>> params;
    const char* error;
  };
  const Case cases[] = {
      {{{"direction", "1"}}, "transfer not found"},
      {{{"id", "12345"}, {"direction", "1"}}, "transfer not found"},
      {{{"id", "zz"}, {"direction", "1"}}, "transfer not found"},
      {{{"id", id}, {"direction", "3"}}, "'direction' value is invalid"},
      {{{"id", id}}, "'direction' value is invalid"},
      {{{"id", id}, {"direction", "1"}, {"files", "5x"}}, "'files' value is invalid"},
      {{{"id", id}, {"direction", "2"}, {"files", "99999999999999999999"}}, "'files' value is invalid"},
  };
  for (const char* action : {"getactivefiles", "getfilesqueue"}) {
    for (const Case& c : cases) {
      const Answer answer = Ask(action, c.params);
      EXPECT_EQ(answer.status, 500u) << action;
      EXPECT_EQ(answer.result.GetString("error"), c.error) << action << " " << answer.result.ToJson();
    }
    // A folder with nothing to move: empty lists, counts of 0.
    for (const char* direction : {"1", "2"}) {
      const Answer answer = Ask(action, {{"id", id}, {"isfolder", "true"}, {"direction", direction}, {"files", "0"}});
      ASSERT_EQ(answer.status, 200u) << action << " " << answer.result.ToJson();
      const BencodedDict* value = answer.result.GetDictConst("value");
      ASSERT_TRUE(value && value->GetListConst("files"));
      EXPECT_EQ(value->GetListConst("files")->Size(), 0u);
      EXPECT_EQ(value->GetInt64("total_files", -1), 0);
    }
  }
}

TEST_F(AgentJSApiTest, ActiveDownloadsAreCountedWholeAndListedUpToTheLimit) {
  StartWithConsole(console_.address());
  const std::string id = FolderId();
  {
    CoreLock lock;
    const BaseTransfer* folder = GetVavoManager()->FindFolderById(std::stoull(id));
    ASSERT_TRUE(folder && folder->GetKey());
    auto load = [&](const std::string& name, BaseTorrentFile::State state, const ByteVector& share) {
      auto torrent = std::make_unique<TestTorrent>(nullptr);
      torrent->name = name;
      torrent->state = state;
      torrent->share_id = share;
      torrent->entry.size = 100;
      GetVavoManager()->GetTorrentController().AddTorrent(std::move(torrent));
    };
    for (int i = 0; i < 5; ++i) load("d" + std::to_string(i), BaseTorrentFile::State::kDownload, folder->GetKey()->GetKeyId());
    // Neither a seeding torrent nor one of another folder is a download of
    // this one.
    load("seed", BaseTorrentFile::State::kSeed, folder->GetKey()->GetKeyId());
    load("other", BaseTorrentFile::State::kDownload, ByteVector(16, 7));
  }
  const Answer limited = Ask("getactivefiles", {{"id", id}, {"direction", "1"}, {"files", "2"}});
  ASSERT_EQ(limited.status, 200u) << limited.result.ToJson();
  const BencodedDict* value = limited.result.GetDictConst("value");
  ASSERT_TRUE(value && value->GetListConst("files"));
  EXPECT_EQ(value->GetListConst("files")->Size(), 2u);
  EXPECT_EQ(value->GetInt64("total_files"), 5);
  const BencodedDict* file = value->GetListConst("files")->GetDictConst(0);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetInt64("size"), 100);
  EXPECT_EQ(file->GetInt64("status", -1), 0) << "no progress of a torrent of another kind";

  const Answer all = Ask("getactivefiles", {{"id", id}, {"direction", "1"}});
  ASSERT_EQ(all.status, 200u);
  EXPECT_EQ(all.result.GetDictConst("value")->GetListConst("files")->Size(), 5u) << "no limit by default";
  // The seeding torrent has no files controller: no peer can lack it.
  const Answer uploads = Ask("getactivefiles", {{"id", id}, {"direction", "2"}});
  ASSERT_EQ(uploads.status, 200u);
  EXPECT_EQ(uploads.result.GetDictConst("value")->GetInt64("total_files", -1), 0);
}

TEST_F(AgentJSApiTest, TheQueueListsFiftyFilesToFetchUnlessToldOtherwise) {
  StartWithConsole(console_.address());
  const std::string id = FolderId();
  {
    CoreLock lock;
    const BaseTransfer* folder = GetVavoManager()->FindFolderById(std::stoull(id));
    ASSERT_TRUE(folder && folder->GetFilesController());
    VavoFilesController& controller = *folder->GetFilesController();
    // Files of another device of which nothing is held here.
    for (int i = 0; i < 60; ++i) {
      VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
          *controller.GetFolderKey(), PathVector("remote" + std::to_string(i) + ".bin"), controller.GetRootPath(),
          ByteVector(32, static_cast<uint8_t>(i + 1)), 3, 3000, EntryType::kFile);
      entry.state = EntryState::kCreated;
      ASSERT_NE(controller.GetTree().AddEntry(entry), nullptr);
    }
  }
  const Answer limited = Ask("getfilesqueue", {{"id", id}, {"direction", "1"}});
  ASSERT_EQ(limited.status, 200u) << limited.result.ToJson();
  const BencodedList* files = limited.result.GetDictConst("value")->GetListConst("files");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->Size(), 50u);
  const BencodedDict* first = files->GetDictConst(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetInt64("size"), 3000);
  EXPECT_EQ(first->GetInt64("status", -1), 0);
  EXPECT_EQ(first->GetString("path").rfind("remote", 0), 0u) << first->GetString("path");

  const Answer all = Ask("getfilesqueue", {{"id", id}, {"direction", "1"}, {"files", "0"}});
  ASSERT_EQ(all.status, 200u);
  EXPECT_EQ(all.result.GetDictConst("value")->GetListConst("files")->Size(), 60u);
  // Counted from the folder's size counters, never wrapped below zero.
  EXPECT_LE(all.result.GetDictConst("value")->GetInt64("total_files"), 60);
  EXPECT_EQ(Ask("getfilesqueue", {{"id", id}, {"direction", "1"}, {"files", "7"}})
                .result.GetDictConst("value")
                ->GetListConst("files")
                ->Size(),
            7u);
}

TEST_F(AgentJSApiTest, WithoutAManagedClientTheActionsSaySoAndEveryActionRefusesAfterShutdown) {
  StartManager();
  const Answer state = Ask("getmanagedclientstate");
  EXPECT_EQ(state.status, 500u);
  EXPECT_EQ(state.result.GetString("error"), "no managed client");
  const Answer address = Ask("setserveraddr", {{"address", "127.0.0.1:1"}});
  EXPECT_EQ(address.status, 500u);
  EXPECT_EQ(address.result.GetString("error"), "no managed client");
  EXPECT_EQ(Ask("setsettings").status, 200u) << "no flag, the network settings applied again";

  api_->Shutdown();
  for (const char* action : {"getactivefiles", "getfilesqueue", "getmanagedclientstate", "setsettings",
                             "setserveraddr"}) {
    const Answer answer = Ask(action, {{"id", "1"}, {"direction", "1"}});
    EXPECT_EQ(answer.status, 500u) << action;
    EXPECT_EQ(answer.result.GetString("error"), "Zuza is shutting down") << action;
  }
}

}  // namespace
}  // namespace zuza
