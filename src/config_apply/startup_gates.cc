#include "config_apply/startup_gates.h"

#include <atomic>

#include "base/log.h"
#include "base/strfmt.h"
#include "config/vavo_config.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

struct PasswordConflict {
  bool conflict;
  const char* message;
};

}  // namespace

bool CheckPasswordOptions(const VavoConfig& config, std::string* error, int* exit_status) {
  const bool password = config.webui_password_given;
  const bool hash = !config.password_hash.empty();
  const bool unified = !config.password_hash_unified.empty();
  const bool salt = !config.password_hash_salt_unified.empty();
  const PasswordConflict pairs[] = {
      {hash && password, "Using 'password' and 'password_hash' at the same time is prohibited!"},
      {unified && password, "Using 'password' and 'password_hash_unified' at the same time is prohibited!"},
      {hash && unified, "Using 'password_hash' and 'password_hash_unified' at the same time is prohibited!"},
      {hash && salt,
       "Using 'password_hash' and 'password_hash_salt_unified' at the same time is prohibited!"},
  };
  const char* message = nullptr;
  for (const PasswordConflict& pair : pairs) {
    if (pair.conflict) message = pair.message;
  }
  if (!message) return false;
  *error = message;
  PrintFormatted("%s\n", message);
  *exit_status = 1;
  return true;
}

bool CheckUserTermsAgreement(const VavoConfig& config, int* exit_status) {
  if (config.api_key.empty()) return false;
  if (g_main_settings.agreed_userterms_version.load(std::memory_order_relaxed) > 0) return false;
  std::string message = FormatString(
      "In order to proceed, you must agree to the terms of the Zuza EULA; see %s.\n"
      "By setting the parameter \"agree_to_EULA\" to \"yes\", you are agreeing to the EULA.",
      kEulaUrl);
  LogLine("%s", message.c_str());
  PrintFormatted("%s\n", message.c_str());
  *exit_status = 1;
  return true;
}

}  // namespace zuza
