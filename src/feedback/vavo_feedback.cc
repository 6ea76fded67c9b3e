#include "feedback/vavo_feedback.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <utility>

#include "base/log.h"
#include "base/path_text.h"
#include "base/string.h"
#include "base/version.h"
#include "codec/zip_writer.h"
#include "core/run_context.h"
#include "feedback/feedback_host.h"
#include "files/file_ops.h"
#include "logging/debug_options.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/os_info_posix.h"
#include "statistics/stat_common_query.h"

namespace zuza {

namespace {

// zlib's default level.
constexpr int kDefaultZipLevel = -1;

std::string UpdateServerFeedbackUrl() {
  const std::string server = GetUpdateServerUrl();
  return server.empty() ? std::string() : server + "/feedback2.php";
}

}  // namespace

VavoFeedback::VavoFeedback(std::shared_ptr<FeedbackLink> link, std::shared_ptr<DiskIO> disk_io,
                           uint32_t completion_queue, const std::string& email, const std::string& issue,
                           const std::string& text, bool sendlogs, std::vector<std::string> extra_files)
    // The file trees name every file of every folder: they are gathered
    // only when the user agreed to send logs.
    : AllLogsFeedback(std::move(link), std::move(disk_io), completion_queue, UpdateServerFeedbackUrl(), sendlogs, 0,
                      0),
      sendlogs_(sendlogs),
      extra_files_(std::move(extra_files)) {
  SetType(kFeedbackTypeUser);
  FeedbackHost* host = GetLink()->host;
  if (const std::shared_ptr<RunContext>& context = GetRunContext(); LOG_ASSERT(context != nullptr)) {
    feedback_text_ = BuildFeedbackText(context->main_settings(), email, issue, text, sendlogs,
                                       host ? host->GetFeedbackRandomNumber() : 0);
  }
}

std::string VavoFeedback::BuildFeedbackText(SettingsView main_settings, const std::string& email,
                                            const std::string& issue, const std::string& text, bool sendlogs,
                                            uint32_t random_number) {
  const Version version = GetProgramVersion();
  const OSInfo os;
  std::string out;
  out += "Email: " + email + "\r\n";
  out += "Version: " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch) + "\r\n";
  out += "OS: " + os.sysname + " " + os.release + " " + os.version + " " + os.machine + "\r\n";
  out += std::string("Sendlog: ") + (sendlogs ? "Yes" : "No") + "\r\n";
  out += std::string("Anonimous: ") + (email.empty() ? "Yes" : "No") + "\r\n";
  out += "Os Info: " + VavoPlatformAPI::GetOSName() + " " + VavoPlatformAPI::GetPlatformId() + "\r\n";
  out += "Product: vavo\r\n";
  out += "UI Version: " + GetVersionString() + "\r\n";
  out += "Device: " + VavoPlatformAPI::GetComputerName() + "\r\n";
  out += "Issue: " + issue + "\r\n";
  out += "\r\nParams:\r\n";
  if (main_settings->send_statistics.load(std::memory_order_relaxed) != 0) {
    std::map<std::string, std::string> parameters = BuildCommonParameters(main_settings, random_number);
    parameters["cc"] = std::to_string(main_settings->campaign_code.load(std::memory_order_relaxed));
    // An anonymous report is not told apart from others by this
    // installation's id either.
    if (email.empty()) {
      parameters.erase("cid");
    } else {
      parameters["cid"] = main_settings->computer_id.Get().value_or("");
    }
    for (const auto& [key, value] : parameters) {
      if (email.empty() && key == "id") continue;
      out += key + " = " + value + "\r\n";
    }
  } else {
    out += "\tsend_statistics = false\r\n";
  }
  out += "\r\nFeedback:\r\n" + text;
  return out;
}

void VavoFeedback::Collect() {
  CollectFeedbackText();
  CollectExtraFiles();
  if (sendlogs_) AllLogsFeedback::Collect();
}

void VavoFeedback::CollectFeedbackText() {
  if (feedback_text_.empty()) return;
  const std::string& directory = GetScratchDirectory();
  if (directory.empty()) return;
  const std::string path = directory + "/" + std::to_string(GetId()) + ".fbc";
  ZipFileWriter zip;
  if (zip.Create(path.c_str(), kFeedbackArchiveMode) && zip.OpenEntry("feedback.txt", kDefaultZipLevel, false) &&
      zip.Write(feedback_text_.data(), feedback_text_.size()) && zip.Finish()) {
    BaseFeedback::AddFile(path, true);
  }
}

void VavoFeedback::CollectExtraFiles() {
  for (const std::string& path : extra_files_) {
    if (path.empty() || !IsRegularFile(path.c_str())) continue;
    if (EndsWith(path.c_str(), ".zip")) {
      BaseFeedback::AddFile(path, false);
      continue;
    }
    const std::string& directory = GetScratchDirectory();
    if (directory.empty()) continue;
    AddZippedFile(path, directory + "/feedback_" + PathFileName(path.c_str()) + ".zip");
  }
}

}  // namespace zuza
