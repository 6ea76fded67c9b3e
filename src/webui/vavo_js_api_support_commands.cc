// The support commands of the web UI ("runcommand"): a text of words
// separated by one or more spaces, "rscmd support <command> [arguments]".
// Two commands exist, both on the my-devices folder: "md_new" leaves the
// current folder and makes a new one with a new secret, "md_apply <secret>"
// leaves it and joins the folder of that secret (a read/write "M" secret;
// any other text is SE_SM_INVALID_SECRET and changes nothing). The user's
// identity stays in both, and the folder left is deleted at once.
//
// The command text is checked before anything else; only the two commands
// take the core lock (CoreAction, refusing while shutting down), held
// across the leaving and the new secret so that no tick sees the device
// between folders. The outcome is the controller's code under "value"
// ({"reload": the code is 0, "error": the code}) with status 200; the page
// reloads itself on "reload".
//
// The text of "md_apply" holds a secret: the action message masks "cmd" in
// what it logs, and nothing here logs it.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/benc_dict.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "platform/vavo_error.h"
#include "webui/core_action.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

constexpr char kInvalidCommandFormat[] = "invalid command format";

// The words of the text; runs of spaces separate, empty words are dropped.
std::vector<std::string_view> SplitCommandWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// Leaves the current my-devices folder, if any, keeping the identity and
// deleting the folder at once, then makes (empty secret) or joins the
// folder of the secret: SetSecret's code. Core lock.
VAVO_ERROR ReplaceMasterFolder(MasterFolderController& controller, std::string_view secret) {
  // Without a folder there is nothing to leave; the new one is the answer.
  controller.DisconnectMasterFolder(/*force=*/true, /*keep_identity=*/true);
  return controller.SetSecret(secret, MasterFolderController::kConnectPeriod,
                              MasterFolderController::kConnectPeriod);
}

void WriteCommandOutcome(BencodedDict& result, VAVO_ERROR code) {
  BencodedDict* value = result.AddDict("value");
  value->SetBool("reload", code == VAVO_ERROR::SE_NO_ERROR);
  value->SetInt("error", static_cast<int32_t>(code));
}

}  // namespace

unsigned VavoJSApi::ApiRunCommand(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  size_t length = 0;
  const char* text = params.GetStringPtr("cmd", &length);
  if (!text) return Fail(result, "cmd is empty");
  const std::vector<std::string_view> words = SplitCommandWords(std::string_view(text, length));
  if (words.size() < 3 || words[0] != "rscmd") return Fail(result, kInvalidCommandFormat);
  if (words[1] != "support") return Fail(result, "unknown command");

  std::string_view secret;
  if (words[2] == "md_apply") {
    if (words.size() == 3) return Fail(result, kInvalidCommandFormat);
    secret = words[3];
    // Words after the secret are ignored. Only a read/write "M" secret names
    // a my-devices folder: any other text is refused before the current
    // folder is left, as "setmfsecret" refuses it.
    const std::shared_ptr<VavoSecret> parsed = VavoSecret::Create(secret);
    if (!parsed || !parsed->IsMasterSecret()) {
      WriteCommandOutcome(result, VAVO_ERROR::SE_SM_INVALID_SECRET);
      return kOk;
    }
  } else if (words[2] != "md_new") {
    return Fail(result, "unknown support command");
  }

  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  WriteCommandOutcome(result, ReplaceMasterFolder(manager->GetMasterFolderController(), secret));
  return kOk;
}

}  // namespace zuza
