#include "webui/rori_dodcess_webui_action_message.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "files/file_attributes.h"
#include "files/file_ops.h"
#include "files/path_creation.h"
#include "files/path_vector.h"
#include "http/http_server_reply.h"
#include "logging/zklog.h"
#include "manager/vavo_manager.h"
#include "net/network_thread.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "platform/util_posix.h"
#include "platform/vavo_error.h"
#include "settings/settings_values.h"
#include "webui/base_js_api.h"
#include "webui/http_session_connection.h"
#include "webui/log_redaction.h"
#include "webui/web_cache.h"

namespace zuza {

namespace {

constexpr uint32_t kLogApi = 1;

bool TermsAgreed() {
  return g_main_settings.is_firstrun_window_shown.load() != 0;
}

bool IsConnectionAction(std::string_view action) {
  return action == "downloadlog" || action == "events";
}

std::string ParamText(const BencodedDict& params, const char* name) {
  size_t length = 0;
  const char* text = params.GetStringPtr(name, &length);
  return text ? std::string(text, length) : std::string();
}

// The manager's folder path rules; nothing is allowed without a manager.
bool PathAllowed(std::string_view path, FolderPathPurpose purpose, std::string* canonical = nullptr) {
  const VavoManager* manager = GetVavoManager();
  return manager && manager->ValidateFolderPath(path, purpose, canonical);
}

void Credentials(BencodedDict& result) {
  BencodedDict* value = result.AddDict("value");
  value->SetStringObj("username", g_webui_settings.username.Get().value_or(""));
  value->SetBool("haspassword", !g_webui_settings.hashword.Get().empty());
}

void GetDir(const BencodedDict& params, BencodedDict& result) {
  std::string dir = ParamText(params, "dir");
  const bool list_files = params.Find("files") != nullptr;
  if (!PathAllowed(dir, FolderPathPurpose::kBrowse)) {
    WriteVavoError(result, VAVO_ERROR::SE_FS_RESTRICTED_AREA);
    return;
  }
  const bool files_allowed = list_files && PathAllowed(dir, FolderPathPurpose::kLocation);
  dir += '/';
  std::vector<std::string> names;
  if (!ListDirectory(&names, dir.c_str(), /*include_hidden=*/true)) {
    WriteVavoError(result, VAVO_ERROR::SE_FS_NO_FOLDER);
    return;
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  BencodedList* folders = result.AddList("folders");
  BencodedList* files = files_allowed ? result.AddList("files") : nullptr;
  for (const std::string& name : names) {
    const std::string entry = dir + name;
    const std::optional<std::string> canonical = GetCanonicalPath(entry);
    if (canonical && DirectoryExists(canonical->c_str())) {
      if (PathAllowed(entry, FolderPathPurpose::kBrowse)) folders->AppendString(entry.data(), entry.size());
    } else if (files) {
      files->AppendString(entry.data(), entry.size());
    }
  }
}

void GetAttr(const BencodedDict& params, BencodedDict& result) {
  const std::string path = ParamText(params, "path");
  // What may be browsed may be examined; a path the folder path rules keep
  // from the user is not even said to exist.
  if (!PathAllowed(path, FolderPathPurpose::kBrowse)) {
    WriteVavoError(result, VAVO_ERROR::SE_FS_RESTRICTED_AREA);
    return;
  }
  const std::optional<uint32_t> attributes = GetFileAttributes(path.c_str());
  if (!attributes || *attributes == 0 || *attributes == UINT32_MAX) {
    WriteVavoError(result, VAVO_ERROR::SE_FS_NO_PERMISSIONS);
    return;
  }
  const uint32_t bits = *attributes;
  result.SetBool("read", (bits & (kFileAttributeReadWrite | kFileAttributeReadOnly)) != 0);
  result.SetBool("write", (bits & (kFileAttributeReadWrite | kFileAttributeWriteOnly)) != 0);
  result.SetBool("exec", (bits & kFileAttributeExecutable) != 0);
  result.SetBool("dir", (bits & kFileAttributeDirectory) != 0);
  result.SetInt64("available_space", GetFreeDiskSpace(path.c_str()).value_or(0));
}

// False without "dir".
bool AddDir(const BencodedDict& params, BencodedDict& result) {
  size_t length = 0;
  const char* dir = params.GetStringPtr("dir", &length);
  if (!dir) return false;
  std::string path;
  if (!PathAllowed(std::string_view(dir, length), FolderPathPurpose::kCreate, &path)) {
    WriteVavoError(result, VAVO_ERROR::SE_FS_RESTRICTED_AREA);
    return true;
  }
  if (!path.ends_with('/')) path += '/';
  result.SetStringObj("path", path);
  const PathVector components(path);
  if (components.tokens.size() <= 1) {
    WriteVavoError(result, VAVO_ERROR::SE_FS_NO_PERMISSIONS);
    return true;
  }
  const std::string parent = components.ToString(components.tokens.size() - 1);
  const int code = CreateSubdirectory(components.tokens.back(), parent) ? 0 : errno;
  if (code == ENOENT) {
    WriteVavoError(result, VAVO_ERROR::SE_FS_NO_FOLDER);
  } else if (code == EEXIST && DirectoryExists(path.c_str())) {
    // A file in the way of a missing parent answers EEXIST as well.
    WriteVavoError(result, VAVO_ERROR::SE_FS_FOLDER_EXISTS);
  } else if (code != 0 || !DirectoryExists(path.c_str())) {
    WriteVavoError(result, VAVO_ERROR::SE_FS_NO_PERMISSIONS);
  }
  return true;
}

void GetFolderSettings(BencodedDict& result) {
  const VavoManager* manager = GetVavoManager();
  result.AddDict("folders")->SetStringObj("default", manager ? manager->GetDefaultFolderPath(false) : "/");
}

bool AppendLogLine(void* context, const std::string* line) {
  if (line) static_cast<BencodedList*>(context)->AppendString(line->data(), line->size());
  return true;
}

// Runs a local action: whether the request was handled (false: it is
// invalid); none for a name that is no local action.
std::optional<bool> ProcessLocalAction(std::string_view action, const BencodedDict& params,
                                       BencodedDict& result) {
  if (action == "credentials") {
    Credentials(result);
  } else if (action == "getdir") {
    GetDir(params, result);
  } else if (action == "getattr") {
    GetAttr(params, result);
  } else if (action == "adddir") {
    return AddDir(params, result);
  } else if (action == "getfoldersettings") {
    GetFolderSettings(result);
  } else if (action == "getlog") {
    ListNewLogLines(result);
  } else {
    return std::nullopt;
  }
  return true;
}

bool AppendRingLine(void* context, const std::string* line) {
  if (line) {
    std::string& text = *static_cast<std::string*>(context);
    text += *line;
    text += '\n';
  }
  return true;
}

// "FernwicketVavo<local time>_<pid>.log".
std::string LogDownloadHeader() {
  char stamp[80] = "";
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local)) strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return FormatString("Content-Disposition: attachment; filename=\"FernwicketVavo%s_%08d.log\"\r\n", stamp,
                      static_cast<int>(getpid()));
}

}  // namespace

void ListNewLogLines(BencodedDict& out) {
  ReadNewLogLines(&AppendLogLine, out.AddList("lines"));
}

void SendLogDownload(HttpConnection& connection) {
  std::string text;
  text.reserve(static_cast<size_t>(std::max(GetRecentLogLineCount(), 0)) * 30);
  DumpRecentLogLines(&AppendRingLine, &text);
  HttpServerReply reply;
  reply.Attach(&connection, LogDownloadHeader());
  reply.SetStatus(200);
  reply.SetContentType("text/plain; charset=UTF-8");
  reply.SetBody(std::move(text));
  reply.Send(false);
  connection.HandOverForNextRequest();
}

bool ProcessWebuiAction(const BencodedDict& params, BencodedDict& result, WebuiActionProcessor* processor,
                        unsigned* status) {
  *status = 200;
  size_t length = 0;
  const char* name = params.GetStringPtr("action", &length);
  if (!name) return false;
  const std::string_view action(name, length);
  if (TermsAgreed()) {
    if (const std::optional<bool> handled = ProcessLocalAction(action, params, result)) return *handled;
  }
  if (!processor) return false;
  *status = processor->ProcessAction(action, params, result, VavoApiActionSource::kWebuiMessage);
  return true;
}

void LogWebuiAction(std::string_view action, const std::string& request_json, const std::string& reply_json) {
  if (action == "log") return;
  const std::string name(action);
  // The my-devices stores' entries may hold folder keys and commands.
  const bool store = action == "setmdlocalstorage" || action == "setmdcommands" || action == "mdlocalstorage" ||
                     action == "mdcommands";
  const auto redact = [store](const std::string& json) {
    return store ? RedactSecretsInStoreJson(json) : RedactSecretsInJson(json);
  };
  if (action == "setlocalstorage") {
    LogMaskedStrict(kLogApi, "API: --> %s", name.c_str());
  } else {
    LogMaskedStrict(kLogApi, "API: --> %s(%s)", name.c_str(), redact(request_json).c_str());
  }
  LogMaskedStrict(kLogApi, "API: <-- %s(%s)", name.c_str(), redact(reply_json).c_str());
}

RoriDodcessWebuiActionMessage::RoriDodcessWebuiActionMessage(HttpSessionConnection* connection,
                                                             std::weak_ptr<WebuiActionProcessor> processor)
    : connection_(connection), processor_(std::move(processor)) {
  connection_->AddRef();
}

RoriDodcessWebuiActionMessage::~RoriDodcessWebuiActionMessage() {
  if (!connection_) return;
  {
    NetworkLockGuard network;
    connection_->ReleaseRef();
    connection_ = nullptr;
  }
  Network_Wakeup(true);
}

void RoriDodcessWebuiActionMessage::Run() {
  if (!connection_) return;
  // The request is parked until this answer: the network thread leaves its
  // parameters alone.
  const BencodedDict params = connection_->params();
  BencodedDict result;
  size_t length = 0;
  const char* name = params.GetStringPtr("action", &length);
  const std::string action = name ? std::string(name, length) : std::string();

  if (IsConnectionAction(action)) {
    NetworkLock();
    ProcessConnectionAction(action, result);
    if (result.Size() > 0) SendJsonReply(result, action, 200);
  } else {
    std::shared_ptr<WebuiActionProcessor> processor = processor_.lock();
    unsigned status = 200;
    const bool handled = ProcessWebuiAction(params, result, processor.get(), &status);
    processor.reset();
    NetworkLock();
    if (handled) {
      SendJsonReply(result, action, status);
    } else {
      connection_->SendInvalidRequest();
    }
  }
  // The action may have fed events to waiting long polls.
  GetWebCache().FlushPendingEvents();
  connection_->ReleaseRef();
  connection_ = nullptr;
  NetworkUnlock();
  Network_Wakeup(true);
}

void RoriDodcessWebuiActionMessage::ProcessConnectionAction(std::string_view action, BencodedDict& result) {
  if (!TermsAgreed()) {
    // Left unanswered the request would hang until the browser gives up.
    connection_->SendInvalidRequest();
    return;
  }
  if (action == "downloadlog") {
    SendLogDownload(*connection_);
    return;
  }
  const int code = connection_->StartLongPoll();
  if (code == 0) return;
  result.SetStringObj("error", GetVavoErrorText(static_cast<VAVO_ERROR>(code)));
  result.SetInt("status", code);
}

void RoriDodcessWebuiActionMessage::SendJsonReply(const BencodedDict& result, std::string_view action,
                                                  unsigned status) {
  const std::string body = result.ToJson();
  LogWebuiAction(action, connection_->params().ToJson(), body);
  connection_->SendResponseHeaders(static_cast<int64_t>(body.size()), static_cast<int>(status),
                                   "application/json; charset=utf-8", nullptr, /*no_cache=*/true,
                                   /*keep_alive=*/true, nullptr, false);
  connection_->Write(body.data(), body.size());
  connection_->HandOverForNextRequest();
}

}  // namespace zuza
