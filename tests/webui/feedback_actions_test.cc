// Feedback reports of a started manager, in a network namespace of the
// test's own, uploading to a loopback server: a report with the user's
// consent to send logs carries the daemon's log and the file trees of the
// folders and no secret of a folder, a link or the my-devices folder; the
// web UI's "sendfeedback" starts one; the report being sent shows among the
// notifications, and the web UI's "shutdown" cancels it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "core/core_lock.h"
#include "entries/vavo_file_entry_tree.h"
#include "feedback/base_feedback.h"
#include "feedback/feedback_controller.h"
#include "feedback/upload_checks.h"
#include "feedback/vavo_feedback.h"
#include "files/file_ops.h"
#include "files_controller/vavo_files_controller.h"
#include "http/held_server.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "logging/zklog.h"
#include "manager/manager_fixture.h"
#include "manager/my_devices_folder.h"
#include "manager/test_identities.h"
#include "manager/vavo_manager.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/feedback_event_notification.h"
#include "notifications/notification_test_support.h"
#include "support/scoped_env.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"
#include "webui/started_js_api_fixture.h"

namespace zuza {
namespace {

using feedback_test::DirectoryNames;
using feedback_test::QueryValue;
using feedback_test::RequestTarget;
using feedback_test::StatusReply;
using feedback_test::UnzipEntries;
using http_client_test::HeldServer;

class FeedbackActionsTest : public StartedJsApiTest {
 protected:
  void SetUp() override {
    LocalizedTextTable::BuildDefaultStrings();
    StartedJsApiTest::SetUp();
    if (IsSkipped()) return;
    // The daemon's own logger writes the log the reports upload.
    GetLogger()->Init(log_dir_);
    ASSERT_TRUE(GetLogger()->Open(log_dir_, "vavo.log", false));
    previous_writer_ = InstallLogWriter(GetLogger());
  }
  void TearDown() override {
    StartedJsApiTest::TearDown();
    if (previous_writer_) {
      InstallLogWriter(previous_writer_);
      GetLogger()->Open(log_dir_, "", false);
      GetLogger()->Init("");
    }
  }

  // A folder of this device holding the files, with a new secret; the
  // secret's texts are kept for the search.
  BaseTransfer* AddFolderWithFiles(const std::string& name, const std::vector<std::string>& files) {
    FolderCreateParams params;
    params.path = dir_.MakeDirs(name);
    for (const std::string& file : files) dir_.WriteFile(name + "/" + file, "contents of " + file);
    params.secret = *VavoSecret::GenerateReadWrite();
    // Its files are there before it.
    params.force = true;
    CoreLock lock;
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    BaseTransfer* folder = manager_->AddFolder(std::move(params), &error);
    EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
    return folder;
  }

  // Every entry of the folder's tree is in, the files among them.
  static bool TreeHolds(BaseTransfer* folder, size_t files) {
    const auto& controller = folder->GetFilesController();
    if (!controller) return false;
    size_t count = 0;
    const VavoFileEntryTree& tree = controller->GetTree();
    for (auto it = tree.Begin(); it != tree.End(); it.Next()) ++count;
    return count >= files;
  }

  std::shared_ptr<VavoFeedback> Report(bool sendlogs, const std::vector<std::string>& extra_files) {
    CoreLock lock;
    FeedbackController* controller = manager_->GetFeedbackController();
    EXPECT_NE(controller, nullptr);
    if (!controller) return nullptr;
    return controller->MakeVavoFeedback("a@example.com", "It stops", "Words", sendlogs, false, extra_files);
  }

  const std::string log_dir_ = dir_.MakeDirs("logs");
  const std::string temp_dir_ = dir_.MakeDirs("tmp");
  ScopedEnv tmpdir_{"TMPDIR", temp_dir_.c_str()};
  LogWriter* previous_writer_ = nullptr;
};

TEST_F(FeedbackActionsTest, WithLogsTheReportCarriesTheUsersFileTreesAndNoSecret) {
  std::vector<std::string> secrets;
  {
    CoreLock lock;
    ASSERT_NE(MakeMyDevicesFolder(*manager_, Owner()), nullptr);
  }
  BaseTransfer* photos = AddFolderWithFiles("photos", {"beach.jpg", "hills.jpg"});
  BaseTransfer* notes = AddFolderWithFiles("notes", {"todo.txt"});
  ASSERT_NE(photos, nullptr);
  ASSERT_NE(notes, nullptr);
  const std::string notes_id = std::to_string(notes->GetId());
  const ActionReply link = Run("getsynclink", {{"folderid", notes_id.c_str()}, {"timelimit", "0"}});
  ASSERT_EQ(link.code, 200u) << link.Error();
  secrets.push_back(link.result.GetString("value"));
  ASSERT_TRUE(WaitUnderLock([&] { return TreeHolds(photos, 2) && TreeHolds(notes, 1); }));
  size_t user_folders = 0;
  std::vector<std::string> tree_ids;
  {
    CoreLock lock;
    for (const auto& transfer : manager_->GetTransfers()) {
      if (!transfer->IsServiceFolder()) ++user_folders;
      if (transfer->GetFilesController()) tree_ids.push_back(std::to_string(transfer->GetId()));
      const std::shared_ptr<VavoSecret> secret = transfer->GetKey() ? transfer->GetKey()->GetSecret() : nullptr;
      if (!secret) continue;
      secrets.push_back(secret->GetText());
      secrets.push_back(secret->GetReadOnlyText());
    }
  }
  ASSERT_EQ(user_folders, 2u);
  ASSERT_GE(secrets.size(), 7u) << "the link and both texts of three folders";

  HeldServer server(StatusReply(200));
  ScopedUpdateServer update(server.url(""));
  std::shared_ptr<VavoFeedback> report = Report(true, {});
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(WaitUnderLock([&] { return report->GetState() == FeedbackState::kDone; }));
  // Each request was recorded before it was answered. The marketing fetch
  // of the my-devices folder asks the same server.
  std::vector<HeldServer::Request> requests;
  for (const HeldServer::Request& request : server.WaitForRequests(report->GetTotalSenders())) {
    if (RequestTarget(request.head).rfind("/feedback2.php?", 0) == 0) requests.push_back(request);
  }
  ASSERT_EQ(requests.size(), report->GetTotalSenders());
  ASSERT_GE(requests.size(), 5u) << "the text, at least one log archive, three file trees";

  // The text, the log archives, then one file tree per folder, the
  // my-devices folder's too: the last one says it is the last.
  std::vector<std::string> names;
  for (const auto& request : requests) names.push_back(QueryValue(RequestTarget(request.head), "file_name").value_or(""));
  EXPECT_EQ(names[0], std::to_string(report->GetId()) + ".fbc");
  size_t trees = 0;
  for (size_t i = 1; i < names.size(); ++i) {
    const bool tree = names[i].size() > 7 && names[i].compare(names[i].size() - 7, 7, ".report") == 0;
    if (tree) {
      ++trees;
      // "<folder id>.<seconds>.report", one of each folder.
      const std::string id = names[i].substr(0, names[i].find('.'));
      EXPECT_NE(std::find(tree_ids.begin(), tree_ids.end(), id), tree_ids.end()) << names[i];
      const std::string seconds = names[i].substr(id.size() + 1, names[i].size() - id.size() - 8);
      EXPECT_TRUE(!seconds.empty() && seconds.find_first_not_of("0123456789") == std::string::npos) << names[i];
    } else {
      EXPECT_EQ(trees, 0u) << names[i] << ": the logs come before the trees";
      EXPECT_EQ(names[i].rfind("vavo.log.", 0), 0u) << names[i];
    }
    EXPECT_EQ(QueryValue(RequestTarget(requests[i].head), "last_query"), i + 1 == names.size() ? "1" : "0");
  }
  EXPECT_EQ(trees, tree_ids.size());
  EXPECT_EQ(tree_ids.size(), 3u);

  std::string tree_records;
  std::string log_text;
  for (const auto& request : requests) {
    std::vector<std::string> contents = {request.body};
    if (const auto entries = UnzipEntries(request.body)) {
      for (const auto& [name, content] : *entries) {
        contents.push_back(content);
        if (name == "files.bin") tree_records += content;
        if (name == "vavo.log") log_text += content;
      }
    }
    for (const std::string& content : contents) {
      for (const std::string& secret : secrets) {
        EXPECT_EQ(content.find(secret), std::string::npos) << RequestTarget(request.head) << " holds a secret";
      }
      EXPECT_EQ(content.find("PRIVATE KEY"), std::string::npos) << RequestTarget(request.head);
    }
  }
  // The search looked at the daemon's real log: it made the folders.
  EXPECT_NE(log_text.find(dir_.Path("photos")), std::string::npos);
  for (const char* file : {"beach.jpg", "hills.jpg", "todo.txt"}) {
    EXPECT_NE(tree_records.find(file), std::string::npos) << file << " is in its folder's file tree";
  }

  // The trees' archives are deleted after sending, the log's kept.
  {
    CoreLock lock;
    report.reset();
  }
  for (const std::string& name : DirectoryNames(dir_.path())) {
    EXPECT_EQ(name.find(".report"), std::string::npos) << name;
  }
  EXPECT_EQ(DirectoryNames(temp_dir_), std::vector<std::string>{});
}

TEST_F(FeedbackActionsTest, TheReportBeingSentIsShownAndShutdownCancelsIt) {
  HeldServer server;  // answers nothing
  ScopedUpdateServer update(server.url(""));
  std::shared_ptr<VavoFeedback> report = Report(false, {dir_.WriteFile("x.log", "a line")});
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(server.WaitForRequests(1).size(), 1u);
  std::string scratch;
  {
    CoreLock lock;
    EventNotificationsController& notifications = manager_->GetEventNotifications();
    const auto visible = notifications.GetVisibleNotifications();
    ASSERT_FALSE(visible.empty());
    EXPECT_EQ(visible.back(), report->GetNotification());
    EXPECT_GE(notifications.CountUnread(), 1u);
    EXPECT_EQ(report->GetQueueLength(), 2u);
    ASSERT_EQ(DirectoryNames(temp_dir_).size(), 1u);
    scratch = temp_dir_ + "/" + DirectoryNames(temp_dir_)[0];
    EXPECT_EQ(DirectoryNames(scratch).size(), 2u) << "the text's and the extra file's archives";
  }

  EXPECT_EQ(Run("shutdown").code, 200u);
  {
    CoreLock lock;
    EXPECT_TRUE(report->IsCancelled());
    EXPECT_EQ(manager_->GetFeedbackController()->GetActiveFeedback(), nullptr);
    for (const auto& shown : manager_->GetEventNotifications().GetVisibleNotifications()) {
      EXPECT_NE(shown, report->GetNotification());
    }
    EXPECT_EQ(DirectoryNames(scratch), std::vector<std::string>{});
  }
  server.Answer(0, StatusReply(200));
  EXPECT_TRUE(server.WaitForClosed(1));
  EXPECT_EQ(server.WaitForRequests(1).size(), 1u);
  EXPECT_EQ(server.accepted(), 1u);
  {
    CoreLock lock;
    report.reset();
  }
}

}  // namespace
}  // namespace zuza

namespace zuza {
namespace {

// The web UI's "sendfeedback": what it requires, and that the report it
// starts carries the address only when the user did not ask for anonymity,
// however the flag was written, and no logs unless asked.
TEST_F(FeedbackActionsTest, SendFeedbackStartsTheUsersReport) {
  EXPECT_EQ(Run("sendfeedback", {{"feedback", "Words"}}).Error(), "'email' parameter is required");
  const ActionReply no_text = Run("sendfeedback", {{"email", "a@example.com"}});
  EXPECT_EQ(no_text.code, 500u);
  EXPECT_EQ(no_text.Error(), "'feedback' parameter is required");

  HeldServer server(StatusReply(200));
  ScopedUpdateServer update(server.url(""));
  struct Case {
    const char* name;
    std::function<void(BencodedDict&)> flags;
    bool anonymous;
    bool sendlogs;
  };
  const Case cases[] = {
      {"no flags", [](BencodedDict&) {}, false, false},
      {"anonymous as text", [](BencodedDict& d) { d.SetTextCStr("anonymous", "true"); }, true, false},
      {"anonymous as a number", [](BencodedDict& d) { d.SetInt("anonymous", 1); }, true, false},
      {"anonymous as text false", [](BencodedDict& d) { d.SetTextCStr("anonymous", "false"); }, false, false},
      {"the older anonymity flag", [](BencodedDict& d) { d.SetBool("anonymousstr", true); }, true, false},
      {"logs as a boolean", [](BencodedDict& d) { d.SetBool("sendlogs", true); }, false, true},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BencodedDict params;
    params.SetTextCStr("email", "a@example.com");
    params.SetTextCStr("feedback", "Words");
    params.SetTextCStr("issue", "It stops");
    c.flags(params);
    BencodedDict result;
    ASSERT_EQ(api_->ProcessAction("sendfeedback", params, result, VavoApiActionSource::kWebuiMessage), 200u)
        << result.ToJson();
    // The action does not wait: the report's first request is its text.
    const std::vector<HeldServer::Request> requests = server.WaitForRequests(seen + 1);
    ASSERT_GT(requests.size(), seen);
    const std::string target = RequestTarget(requests[seen].head);
    EXPECT_EQ(target.rfind("/feedback2.php?", 0), 0u) << target;
    const auto entries = UnzipEntries(requests[seen].body);
    ASSERT_TRUE(entries && entries->count("feedback.txt")) << target;
    const std::string* text = &entries->at("feedback.txt");
    EXPECT_EQ(text->rfind(c.anonymous ? "Email: \r\n" : "Email: a@example.com\r\n", 0), 0u) << *text;
    EXPECT_NE(text->find(std::string("\r\nAnonimous: ") + (c.anonymous ? "Yes" : "No") + "\r\n"), std::string::npos)
        << *text;
    EXPECT_NE(text->find(std::string("\r\nSendlog: ") + (c.sendlogs ? "Yes" : "No") + "\r\n"), std::string::npos)
        << *text;
    // The next case's requests come after this report's last one.
    ASSERT_TRUE(WaitUnderLock([&] {
      FeedbackController* controller = manager_->GetFeedbackController();
      return controller && !controller->GetActiveFeedback();
    }));
    seen = server.WaitForRequests(0).size();
  }
}

}  // namespace
}  // namespace zuza
