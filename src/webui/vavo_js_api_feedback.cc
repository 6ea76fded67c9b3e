// The user's feedback report ("sendfeedback"): the e-mail address, the
// user's words and, only when the user agrees ("sendlogs"), the daemon's
// logs and the folders' file trees, sent to the update server. The action
// starts the report and does not wait for it; its progress shows among the
// notifications.
//
// It reads core state: it takes the core lock (CoreAction) and refuses while
// shutting down.

#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "feedback/feedback_controller.h"
#include "manager/vavo_manager.h"
#include "webui/core_action.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

// A flag given as text ("true", "1", ...), or else as a number or boolean.
bool TextOrBoolParam(const BencodedDict& params, const char* name) {
  return params.GetStringPtr(name) ? FlagParam(params, name) : params.GetBool(name, false);
}

}  // namespace

unsigned VavoJSApi::ApiSendFeedback(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  if (!params.GetStringPtr("email")) return Fail(result, "'email' parameter is required");
  if (!params.GetStringPtr("feedback")) return Fail(result, "'feedback' parameter is required");
  const std::string issue = params.GetString("issue");
  const bool sendlogs = TextOrBoolParam(params, "sendlogs");
  // A user asking for anonymity is never given away by how the flag was
  // written: "anonymous" as a number or boolean counts too.
  const bool anonymous = TextOrBoolParam(params, "anonymous") || params.GetBool("anonymousstr", false);
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  FeedbackController* feedback = manager->GetFeedbackController();
  if (!feedback) return Fail(result, kShuttingDown);
  feedback->MakeVavoFeedback(params.GetString("email"), issue, params.GetString("feedback"), sendlogs, anonymous,
                             std::vector<std::string>());
  return kOk;
}

}  // namespace zuza
