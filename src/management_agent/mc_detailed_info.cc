#include "codec/benc_dict.h"
#include "management_agent/mc_actions_handler.h"

namespace zuza {

bool MCActionsHandler::ActionGetDetailedInfo(const std::string& token, const BencodedDict& /*message*/) {
  BencodedDict report;
  SendActionReply(token, report.ToJson(), "");
  return true;
}

}  // namespace zuza
