#pragma once
// What of a console message may reach the log: its JSON text with every
// secret, token and credential value masked, and the bootstrap token's value
// shown as "[bootstrap_token]". Any thread.

#include <string>

namespace zuza {

std::string MaskAgentMessageForLog(std::string json);

}  // namespace zuza
