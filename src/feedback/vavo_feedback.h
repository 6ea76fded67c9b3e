#pragma once
// VavoFeedback: the user's own report ("sendfeedback"), posted to the update
// server's "/feedback2.php". It sends, in this order: "feedback.txt" (the
// e-mail unless anonymous, the issue, the version, the system, the device
// name, the anonymous parameters, the user's text) zipped as
// "<report id>.fbc"; each extra file the user named (one ending ".zip" as it
// is, any other zipped as "feedback_<name>.zip"); and only when the user
// agreed to send logs ("sendlogs"), the log archives and every folder's
// file-tree report. The archives it makes of the text and the extra files
// live in the report's own directory and are deleted after sending.
//
// With `send_statistics` off the parameters are the one line
// "\tsend_statistics = false"; an anonymous report leaves the computer id
// out of them.
//
// Threads: as BaseFeedback.

#include <cstdint>
#include <string>
#include <vector>

#include "feedback/all_logs_feedback.h"
#include "settings/settings_view.h"

namespace zuza {

class VavoFeedback : public AllLogsFeedback {
 public:
  // The url is the update server's "/feedback2.php", empty without an
  // update server (the report then sends nothing). email is empty for an
  // anonymous report. The host's run context gives the main settings of the
  // text: a report made without one is a programming error (reported, and
  // the report then has no "feedback.txt").
  VavoFeedback(std::shared_ptr<FeedbackLink> link, std::shared_ptr<DiskIO> disk_io, uint32_t completion_queue,
               const std::string& email, const std::string& issue, const std::string& text, bool sendlogs,
               std::vector<std::string> extra_files);

  // The content of "feedback.txt"; the parameters are read from
  // main_settings.
  static std::string BuildFeedbackText(SettingsView main_settings, const std::string& email,
                                       const std::string& issue, const std::string& text, bool sendlogs,
                                       uint32_t random_number);

  const std::string& GetFeedbackText() const { return feedback_text_; }
  bool GetSendLogs() const { return sendlogs_; }

 protected:
  void Collect() override;

 private:
  void CollectFeedbackText();
  void CollectExtraFiles();

  const bool sendlogs_;
  const std::vector<std::string> extra_files_;
  std::string feedback_text_;
};

}  // namespace zuza
