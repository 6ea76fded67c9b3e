// Every web UI action, walked out of the registry (so a new action is swept
// as soon as it is registered), with malformed parameters: none at all, and
// every parameter name any action reads given the same bad value at once
// (empty, huge, negative, beyond 64 bits, non-numeric, not UTF-8, holding a
// NUL, given twice so it arrives as a list). Whatever arrives, the request
// is answered through the action message's entry without a crash; a
// refusal (500) says why under "error", an operation's failure code (200)
// comes with its "message"; and nothing is changed: every global setting,
// the state tests/webui/bounded_paths_fixture.h watches and every file stay.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/localized_text_table.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "settings/setting_fields.h"
#include "settings/setting_ops.h"
#include "settings/settings_values.h"
#include "support/scoped_working_directory.h"
#include "webui/bounded_paths_fixture.h"
#include "webui/rori_dodcess_webui_action_message.h"

namespace zuza {

namespace {

// The actions the message answers itself while the user terms are agreed.
constexpr const char* kLocalActions[] = {"credentials", "getdir", "getattr", "adddir", "getfoldersettings", "getlog"};

// Every parameter name the actions read.
constexpr const char* kParamNames[] = {
    "path",          "value",        "id",           "username",    "link",          "folderid",
    "secret",        "name",         "force",        "selectivesync", "peerid",      "type",
    "email",         "archive",      "status",       "origin_id",   "oldpwd",        "newpwd",
    "full_tree",     "foldername",   "feedback",     "encrypted",   "clearfoldercontents", "webui_port",
    "webui_localhost", "way",        "warning_id",   "userid",      "ulrate",        "ttl",
    "transferpriority", "timelimit", "time",         "tcp",         "target",        "synclevel",
    "silent_update", "show_notifications", "show_copy_key", "show_always", "selected", "rules",
    "requestid",     "removefromall", "reason",      "proxy_resolve_hostnames", "portmapping", "port",
    "permissions",   "peer",         "password",     "order",       "newpath",       "need_auth",
    "max",           "listeningport", "linktype",    "limit",       "issue",         "isfolder",
    "is_link_event", "interface",    "hosts",        "hash",        "full",          "fromalldevices",
    "fingerprint",   "files",        "extra",        "eventname",   "eventaction",   "enabled",
    "dlrate",        "display_new_version", "dir",   "devicename",  "deletetotrash", "defaultsynclevel",
    "debug_logging", "cmd",          "clicklimit",   "check_update", "cc",           "branch",
    "autostart",     "askapproval",  "all",          "addr",        "added",         "access",
    "start",         "startid",      "length",       "discovery",   "addrs",         "mode",
};

// Requests that change what the test watches although their input is no
// bad input, with why: the action, and the malformed value (none: any).
struct Acting {
  const char* action;
  const char* what;
};
constexpr Acting kActing[] = {
    // Takes no parameter: each request makes a new job, its databases in
    // the storage folder.
    {"addmasterjob", nullptr},
    // An empty login with an empty password removes the credentials while
    // empty passwords are allowed; the settings are saved.
    {"setcredentials", "empty"},
    // Whatever the browser keeps: any text.
    {"setlocalstorage", nullptr},
    // The proxy's address, user name and password are any text; an unusable
    // type or port is dropped and the rest stored.
    {"setproxysettings", nullptr},
    // A language code is any text, packed into the language id.
    {"setuserlang", nullptr},
    // No address, or an empty one, withdraws the subscription.
    {"setemail", nullptr},
};

struct Malformed {
  const char* what;
  std::string value;
  // Given twice: the server's query parser makes a list of the values.
  bool twice = false;
};

class MalformedInputSweepTest : public BoundedPathsTest {
 protected:
  // The texts of the refusals that carry an error code's, as the daemon
  // has them.
  void SetUp() override {
    BoundedPathsTest::SetUp();
    LocalizedTextTable::BuildDefaultStrings();
  }

  // Snapshot, and the value of every global setting.
  std::string State() {
    std::string state = Snapshot();
    ForEachGlobalSetting([&state](GlobalSettingId id, const SettingDescriptor& entry) {
      // When the settings were last saved, not what they hold.
      if (std::string_view(entry.name) == "settings_saved_systime") return;
      state += std::string("\n") + entry.name + "=" + GetSettingValueText(id).value_or("(none)");
    });
    return state;
  }

  // The request as the web UI's action message runs it.
  ActionReply Run(const BencodedDict& params) {
    ActionReply reply;
    CoreLock lock;
    // An earlier request may have withdrawn the user terms' agreement.
    g_main_settings.is_firstrun_window_shown = 1;
    if (!ProcessWebuiAction(params, reply.result, api_.get(), &reply.code)) reply.code = 400;
    // No core thread runs what an action posts ("shutdown" asks to quit).
    if (HasMessageThread()) GetVavoMessageThread()->DropPendingMessages();
    return reply;
  }
};

TEST_F(MalformedInputSweepTest, EveryActionRefusesMalformedInputWithItsReasonAndChangesNothing) {
  std::vector<std::string> actions(std::begin(kLocalActions), std::end(kLocalActions));
  for (std::string& name : api_->ActionNames()) actions.push_back(std::move(name));
  ASSERT_GT(actions.size(), 100u);

  const Malformed malformed[] = {
      {"empty", ""},
      {"huge", std::string(64 * 1024, '7')},
      {"negative", "-1"},
      {"beyond 64 bits", "-99999999999999999999999"},
      {"non-numeric", "abc"},
      {"not UTF-8", "\xff\xfe\xc3("},
      {"holding a NUL", std::string("1\0../../outside", 15)},
      {"a list", "1", true},
  };
  // A relative path would lead beside the allowed directory.
  ScopedWorkingDirectory working_dir(dir_.path());
  for (const std::string& action : actions) {
    std::vector<BencodedDict> requests;
    requests.push_back(Request("action", action, {}));
    for (const Malformed& bad : malformed) {
      BencodedDict& params = requests.emplace_back(Request("action", action, {}));
      for (const char* name : kParamNames) {
        for (int i = 0; i < (bad.twice ? 2 : 1); ++i)
          params.AddOrAppendString(name, true)->SetString(bad.value.data(), static_cast<ptrdiff_t>(bad.value.size()));
      }
    }
    for (size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(action + (i == 0 ? std::string(" without parameters") : std::string(" with ") + malformed[i - 1].what));
      const std::string before = State();
      const ActionReply reply = Run(requests[i]);
      EXPECT_TRUE(reply.code == 200 || reply.code == 400 || reply.code == 500) << reply.code;
      const BencEntity* error = reply.result.Find("error");
      if (reply.code == 500) {
        ASSERT_NE(error, nullptr) << reply.result.ToJson().substr(0, 300);
        EXPECT_FALSE(reply.Error().empty()) << reply.result.ToJson().substr(0, 300);
      }
      if (reply.code == 200 && error && !error->IsString()) {
        EXPECT_TRUE(reply.result.Find("message") || reply.result.GetInt64("error", -1) == 0)
            << reply.result.ToJson().substr(0, 300);
      }
      const char* what = i == 0 ? nullptr : malformed[i - 1].what;
      const bool acting = std::any_of(std::begin(kActing), std::end(kActing), [&](const Acting& a) {
        return action == a.action && (!a.what || (what && std::string_view(what) == a.what));
      });
      if (!acting) {
        EXPECT_EQ(State(), before) << reply.result.ToJson().substr(0, 300);
      }
    }
  }
}

}  // namespace

}  // namespace zuza
