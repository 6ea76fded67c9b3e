#pragma once
// Web UI values that the configuration file sets when it is applied and that
// are not settings: whether an empty password may be set
// ("allow_empty_password", on until the configuration turns it off), the text
// the web UI hands back unchanged as "context" (empty until given), the
// listener's TLS files, HTTPS-only switch and password hashes, and the
// process-wide user-interface flag that the manager, the main loop and the
// web UI back end read (off until a configuration is applied). Any thread
// may call these.

#include <string>

namespace zuza {

void SetWebUIAllowEmptyPassword(bool allow);
bool GetWebUIAllowEmptyPassword();

void SetWebUIContext(const std::string& context);
std::string GetWebUIContext();

// What the web UI's listener takes from the configuration besides the listen
// address (the "webui.listen" value of WebuiSettings). The hashes are the
// configuration's texts as given; a plain password never comes here.
struct WebUIListenerConfig {
  std::string ssl_certificate;  // path of the TLS certificate
  std::string ssl_private_key;  // path of its private key
  bool force_https = false;
  std::string password_hash;  // a crypt(3) hash
  std::string password_hash_unified;
  std::string password_hash_salt_unified;
};

void SetWebUIListenerConfig(WebUIListenerConfig config);
WebUIListenerConfig GetWebUIListenerConfig();

void SetUserInterfaceFlag(bool enabled);
bool GetUserInterfaceFlag();

}  // namespace zuza
