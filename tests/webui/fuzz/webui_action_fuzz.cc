// A browser's action request as the web UI's action message runs it: every
// action name, the local ones first, with whatever parameters, through
// ProcessWebuiAction and the reply's logging. Whatever arrives, the request
// is answered or refused (status 200, 400 or 500) and its reply becomes JSON.
//
// The machine is left alone: the daemon here is a manager that was never
// started; its storage, temporary and home directories, the working
// directory while a request runs, and every path setting lie in one sandbox
// folder made for the run (removed at its end, left after a crash); the
// folder path rules allow that folder only, as a dir_whitelist and a
// directory root of it do; the path settings are read-only, as a
// configuration file makes them; a request that would make, move or delete
// a folder at a path outside the sandbox is not sent; and "sleep" is only
// taken for a few milliseconds. Requests that add a folder or a job are not
// sent once there are a few dozen.
//
// Input: byte 0 picks the action; the rest is the parameters, one
// "name=value" a line, the value any bytes but a line feed (NUL included). A
// name given twice becomes a list of values, as the server's query parser
// makes it. A value "~N~text" stands for text repeated N times (at most 64
// KiB in all), for lengths beyond the fuzzer's inputs.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/quiet_log_writer.h"
#include "base/string.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "discovery/tracker_controller.h"
#include "files/file_ops.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "settings/setting_ops.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "transfer/test_transfer.h"
#include "transfer/vavo_folder.h"
#include "webui/rori_dodcess_webui_action_message.h"
#include "webui/vavo_js_api.h"

using namespace zuza;

namespace {

// The actions the message answers itself while the user terms are agreed.
constexpr const char* kLocalActions[] = {"credentials",       "getdir", "getattr", "adddir",
                                         "getfoldersettings", "getlog"};
// The settings that name places on disk.
constexpr const char* kPathSettings[] = {"folders_storage_path", "files_default_path",
                                         "downloads_folder_path", "user_profile_folder_path",
                                         "home_folder_path"};
// The actions that make, move or delete a directory at a path they are
// given, with the parameter that names it.
struct PathParam {
  const char* action;
  const char* param;
};
constexpr PathParam kPathParams[] = {{"addsyncfolder", "path"},         {"addlink", "path"},
                                     {"adddisconnectedfolder", "path"}, {"addslavejob", "path"},
                                     {"updatepath", "newpath"},         {"deletepath", "path"}};
// What requests may leave behind, so that memory and the time a request
// takes stay bounded: a transfer job holds over a megabyte.
constexpr size_t kMaxTransfers = 24;
constexpr size_t kMaxExpanded = 64 * 1024;
constexpr uint64_t kMaxSleepMs = 5;
constexpr int32_t kNoFilesControllerKind = 4;

std::string MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) abort();
  return path;
}

// The daemon's side for the whole run. Folders 1 (with a files controller)
// and 2 (without) exist for the actions that name one.
class Sandbox {
 public:
  Sandbox() {
    InstallLogWriter(&quiet_);
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zuza_fuzz_webui_XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    root_ = pattern;
    const std::string allowed = MakeDir(root_ + "/allowed");
    setenv("TMPDIR", MakeDir(root_ + "/tmp").c_str(), 1);
    setenv("HOME", MakeDir(root_ + "/home").c_str(), 1);
    working_dir_ = allowed;
    SetStoragePath(MakeDir(root_ + "/storage"));
    MarkSettingsLoaded();
    for (const char* name : kPathSettings) {
      const std::string path = MakeDir(allowed + "/" + name);
      if (!SetSettingFromText(FindSettingId(name), path.c_str()) || !SetSettingReadOnly(name, true)) abort();
    }
    // The tracker controller is made on first use and destroyed at exit
    // before what was made earlier: a folder's, a job's or a hand-over's
    // discovery leaves it as it goes, so it must outlive the daemon here.
    Tracker::Controller::Instance();
    CreateVavoManager();
    VavoManager* manager = GetVavoManager();
    CoreLock lock;
    if (!manager->SetDirectoryRoot(allowed)) abort();
    manager->SetPermittedLocations({allowed});

    const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite());
    auto folder = std::make_shared<TestTransfer>(*manager->GetRunContext(), key);
    folder->SetId(1);
    const std::string path = MakeDir(allowed + "/one");
    folder->SetPath(path);
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(folder->GetSettings());
    auto files = VavoFilesController::Create(MakeRunContext(context), 0);
    files->SetUpNew(path, key, false, nullptr, nullptr, {});
    files->SetInitialized();
    folder->SetFilesController(files);
    manager->RegisterVavoFolder(folder);

    auto bare = std::make_shared<VavoFolder>(*manager->GetRunContext());
    bare->GetFolderState()->SetStopped();
    const std::string bare_path = MakeDir(allowed + "/two");
    if (!bare->InitWithKey(bare_path, bare_path, UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()),
                           {}, nullptr, false, kNoFilesControllerKind, false, 2))
      abort();
    manager->RegisterVavoFolder(bare);

    api_ = MakeVavoJSApi();
    for (const char* name : kLocalActions) names_.push_back(name);
    for (std::string& name : api_->ActionNames()) names_.push_back(std::move(name));
  }
  ~Sandbox() {
    api_.reset();
    DestroyVavoManager();
    SetStoragePath("");
    RemoveDirectoryTree(root_.c_str());
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::vector<std::string>& names() const { return names_; }
  // Where the text leads stays inside the sandbox, read as the actions may
  // read it: whole, cut at a NUL, trimmed of blanks; a relative path taken
  // from the working directory. Symbolic links are none: no action makes
  // one.
  bool Contains(std::string_view text) const {
    const std::string whole(text);
    const std::string trimmed = TrimWhitespace(whole);
    for (const std::string& form :
         {whole, trimmed, whole.substr(0, whole.find('\0')), trimmed.substr(0, trimmed.find('\0'))}) {
      const std::string path = form.starts_with('/') ? form : working_dir_ + "/" + form;
      if (!path.starts_with(root_ + "/")) return false;
      for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
      }
    }
    return true;
  }
  // Where a relative path an action is given leads.
  const std::string& working_dir() const { return working_dir_; }
  VavoJSApi& api() { return *api_; }

 private:
  QuietLogWriter quiet_;
  std::string root_;
  std::string working_dir_;
  std::shared_ptr<VavoJSApi> api_;
  std::vector<std::string> names_;
};

// "~N~text" as text N times, within kMaxExpanded; any other value as it is.
std::string Expand(std::string_view value) {
  if (value.size() < 3 || value[0] != '~') return std::string(value);
  const size_t end = value.find('~', 1);
  if (end == std::string_view::npos) return std::string(value);
  const std::string count_text(value.substr(1, end - 1));
  uint64_t count = 0;
  if (StrToUInt64(count_text.c_str(), &count) != 0) return std::string(value);
  const std::string_view text = value.substr(end + 1);
  std::string out;
  while (count-- > 0 && !text.empty() && out.size() + text.size() <= kMaxExpanded) out += text;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made once for the whole run and gone with it.
  static Sandbox sandbox;
  if (size == 0) return 0;
  const std::vector<std::string>& names = sandbox.names();
  const std::string& action = names[data[0] % names.size()];

  BencodedDict params;
  params.SetStringObj("action", action);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t equals = line.find('=');
    const std::string name(line.substr(0, equals));
    const std::string value =
        equals == std::string_view::npos ? std::string() : Expand(line.substr(equals + 1));
    params.AddOrAppendString(name.c_str(), true)
        ->SetString(value.data(), static_cast<ptrdiff_t>(value.size()));
  }
  // A path such an action would act on outside the sandbox is not sent:
  // the folder path rules keep most of them out, but not every way there.
  for (const PathParam& guarded : kPathParams) {
    if (action != guarded.action) continue;
    const BencEntity* value = params.Find(guarded.param);
    const BencodedList* list = value ? value->AsList() : nullptr;
    for (size_t i = 0; value && i < (list ? list->Size() : 1); ++i) {
      size_t length = 0;
      const char* text = list ? list->GetStringPtr(i, &length) : value->GetStringPtr(&length);
      if (text && !sandbox.Contains(std::string_view(text, length))) return 0;
    }
  }
  if (action.starts_with("add") && action != "adddir" && action != "addpathtojob") {
    CoreLock lock;
    if (GetVavoManager()->GetTransfers().size() >= kMaxTransfers) return 0;
  }
  if (action == "sleep") {
    uint64_t ms = 0;
    const char* time = params.GetStringPtr("time");
    if (time && StrToUInt64(time, &ms) == 0 && ms > kMaxSleepMs) return 0;
  }

  // An earlier request may have withdrawn the agreement.
  g_main_settings.is_firstrun_window_shown = 1;
  BencodedDict result;
  unsigned status = 0;
  bool handled = false;
  // Only the request runs in the sandbox: the fuzzer reads and writes its
  // own files where it was started.
  const int previous_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (previous_dir < 0 || chdir(sandbox.working_dir().c_str()) != 0) abort();
  {
    CoreLock lock;
    handled = ProcessWebuiAction(params, result, &sandbox.api(), &status);
  }
  if (fchdir(previous_dir) != 0) abort();
  close(previous_dir);
  if (handled && status != 200 && status != 400 && status != 500) abort();
  LogWebuiAction(action, params.ToJson(), result.ToJson());
  // No core thread runs what an action posts ("shutdown" asks to quit):
  // kept, it would only pile up.
  if (HasMessageThread()) GetVavoMessageThread()->DropPendingMessages();
  return 0;
}
