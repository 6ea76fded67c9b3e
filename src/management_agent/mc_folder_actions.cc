// The console's folder picker: "get_folders_list" lists the drives, or the
// directories and links in a folder; "createDirectory" makes one directory
// (or a path of them). Both run as jobs on the agent's disk worker.
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "files/directory_iterator.h"
#include "files/file_ops.h"
#include "files/path_creation.h"
#include "files/vavo_file_info.h"
#include "management_agent/base_mc_action_job.h"
#include "management_agent/mc_actions_handler.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/path_macros.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

class GetFoldersListJob final : public MCActionsHandler::BaseMCActionJob {
 public:
  // An empty path lists the drives.
  GetFoldersListJob(const std::shared_ptr<MCActionsHandler>& handler, std::string token, uint32_t core_queue,
                    std::string path)
      : BaseMCActionJob(handler, std::move(token), core_queue), path_(std::move(path)) {}

  bool Run() override {
    if (!path_.empty()) {
      const VavoFileInfo info = GetVavoFileInfo(path_, 1);
      if (info.GetError() != 0) {
        SetError("list folders", info.GetError());
      } else if (!info.IsDirectory()) {
        error_ = "Specified path isn't a directory";
      } else if (!info.HasPath()) {
        error_ = "Unknown error";
      }
      if (!error_.empty()) return true;
    }
    BencodedDict result;
    result.SetText("path", path_);
    if (path_.empty()) {
      BencodedList* drives = result.AddList("drives");
      for (const std::string& drive : VavoPlatformAPI::GetLocalVolumes()) drives->AppendText(drive.c_str());
    } else {
      BencodedList* folders = result.AddList("folders");
      for (DirectoryIterator entry(path_); !entry.AtEnd(); entry.Next()) {
        if (entry->GetError() != 0) {
          SetError("list folders", entry->GetError());
          return true;
        }
        const VavoFileInfo info = GetVavoFileInfoFromEnum(path_, *entry);
        if (!info.IsDirectory() && !info.IsSymlink()) continue;
        folders->AppendText(entry->GetName().c_str());
        // A cancelled listing is never answered: it stops early.
        if (cancelled()) break;
      }
    }
    info_ = result.ToJson();
    return true;
  }

 private:
  const std::string path_;
};

class CreateDirectoryJob final : public MCActionsHandler::BaseMCActionJob {
 public:
  CreateDirectoryJob(const std::shared_ptr<MCActionsHandler>& handler, std::string token, uint32_t core_queue,
                     std::string path, bool recursively)
      : BaseMCActionJob(handler, std::move(token), core_queue),
        path_(std::move(path)),
        recursively_(recursively) {}

  bool Run() override {
    if (recursively_) {
      if (!CreateDirectoryTree(path_)) SetError("create directory recursively", errno);
    } else if (!MakeDirectory(path_.c_str())) {
      SetError("create directory", errno);
    }
    if (!error_.empty()) return true;
    if (!LOG_ASSERT(DirectoryExists(path_.c_str()))) {
      error_ = "Unknown error";
      return true;
    }
    info_ = "Ok";
    return true;
  }

 private:
  const std::string path_;
  const bool recursively_;
};

// The undefined-macro error of a path, empty when every macro it uses has
// a value.
std::string UndefinedMacroError(const std::string& path) {
  const std::vector<std::string> missing = FindEmptyPathMacros(path, {});
  if (missing.empty()) return {};
  std::string names;
  for (const std::string& name : missing) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return "Cannot build folder path, undefined path macro: " + names;
}

std::string ExpandedCanonicalPath(const std::string& path) {
  return GetCanonicalPathString(ExpandPathMacros(path, {}));
}

}  // namespace

bool MCActionsHandler::ActionGetFoldersList(const std::string& token, const BencodedDict& message) {
  // The token's running job keeps its registry entry and its reply.
  if (IsJobRunning(token)) return false;
  std::string path = message.GetString("path");
  if (const std::string error = UndefinedMacroError(path); !error.empty()) {
    SendActionReply(token, "", error);
    return true;
  }
  if (!path.empty()) path = ExpandedCanonicalPath(path);
  return SubmitJob(token, [&](std::shared_ptr<MCActionsHandler> self, uint32_t core_queue) {
    return std::make_unique<GetFoldersListJob>(self, token, core_queue, path);
  });
}

bool MCActionsHandler::ActionCreateDirectory(const std::string& token, const BencodedDict& message) {
  if (IsJobRunning(token)) return false;
  const std::string path = message.GetString("path");
  if (path.empty()) {
    SendActionReply(token, "", "Path cannot be empty");
    return false;
  }
  // An undefined macro would be dropped from the path, making the directory
  // somewhere else than asked ("%FOLDERS_STORAGE%/x" would become "/x").
  if (const std::string error = UndefinedMacroError(path); !error.empty()) {
    SendActionReply(token, "", error);
    return true;
  }
  const bool recursively = message.GetBool("recursively");
  const std::string expanded = ExpandedCanonicalPath(path);
  return SubmitJob(token, [&](std::shared_ptr<MCActionsHandler> self, uint32_t core_queue) {
    return std::make_unique<CreateDirectoryJob>(self, token, core_queue, expanded, recursively);
  });
}

}  // namespace zuza
