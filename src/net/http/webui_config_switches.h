#pragma once
// Two web UI values that the configuration file sets at once and that are
// not settings: whether an empty password may be set ("allow_empty_password",
// on until the configuration turns it off) and the text the web UI hands back
// unchanged as "context" (empty until given). Any thread may call these.

#include <string>

void SetWebUIAllowEmptyPassword(bool allow);
bool GetWebUIAllowEmptyPassword();

void SetWebUIContext(const std::string& context);
std::string GetWebUIContext();
