#pragma once
// Start-up gates that the configuration decides: conflicting web UI password
// settings, and user terms that a configured API key requires to be agreed.
// Each answers true when start-up stops, with the exit status in the slot
// given, and prints its reason on standard output. They run on the main
// thread during start-up, after the configuration has been applied.

#include <string>

namespace zuza {

class VavoConfig;

// The end-user licence agreement that the daemon points its users to.
inline constexpr char kEulaUrl[] = "https://www.quorvikzuza.example/eula";

// Stops when the web UI section sets two password settings that exclude each
// other (a text counts as set when not empty; the plain password by
// webui_password_given, which outlives its wiping). The pairs are tested in a
// fixed order and the last conflicting one's message is the reason, left in
// *error; the status is 1.
bool CheckPasswordOptions(const VavoConfig& config, std::string* error, int* exit_status);

// Stops, with status 1, when the configuration sets an api_key while the user
// terms are not agreed (agreed_userterms_version 0 or less); the reason is
// also logged. A configuration with agree_to_EULA "yes" has agreed them when
// it was applied.
bool CheckUserTermsAgreement(const VavoConfig& config, int* exit_status);

}  // namespace zuza
