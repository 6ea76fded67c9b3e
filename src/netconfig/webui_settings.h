#pragma once
// The web UI's settings: its switches, its credentials and the restriction of
// who may use it. They are the values of the web UI settings table (the
// settings store names, checks, loads and saves them); the web server reads
// them here.
//
// A value changes, and a text is copied out for use, under the network mutex
// (netconfig/network_lock.h). A plain password is never kept: HashWebuiPassword
// turns it into a salt and a digest at once.

#include <cstdint>
#include <string>

#include "base/setting_values.h"

namespace zuza {

struct WebuiSettings {
  SettingByte enable;
  SettingByte token_auth;
  SettingText username;
  SettingText password;   // always empty once a password has been set
  SettingBytes hashword;  // SHA-1 of the salt text followed by the password
  SettingText salt;       // standard Base64 of 32 random bytes
  SettingText restrict;   // see ValidateIpRestriction
  SettingInt32 port;
  SettingByte only_localhost;
  SettingText update_message;
  // The listen address ("webui.listen"): kept in the settings file beside
  // the table's rows, but not one of them.
  SettingText listen;
};

extern WebuiSettings g_webui_settings;

// Stores a new salt and the digest of salt and password, and empties the
// plain password; takes the network mutex itself. Every call makes a new salt.
// False when the random source fails, and then nothing changes. A null
// password counts as empty.
bool HashWebuiPassword(const char* password);

// The check of webui.username: 0 for a non-empty text, 2 for an empty or
// null one.
int ValidateUsername(const char* text);

// The check of webui.restrict: a comma-separated list of IPv4 addresses, each
// optionally followed by "/" and a prefix length of 1 to 31 or a contiguous
// dotted netmask of 2 to 32 bits, or of IPv6 addresses (a part after "/" not
// checked). 0 when every entry passes (an empty or null text too), else the
// code of the first failing entry: 2 for the address 0.0.0.0 or a
// non-contiguous or too short netmask, 1 for anything else malformed.
int ValidateIpRestriction(const char* text);

// Rewrite one half of the listen address ("host:port"), keeping the other:
// the web UI's "webui_localhost" and "webui_port" preferences. A missing or
// unreadable port counts as 0; a bracketed IPv6 host keeps its brackets, and
// a new IPv6 host gets them. Take the network mutex themselves. The listener
// binds the new address at its next start.
void SetWebuiListenHost(const std::string& host);
void SetWebuiListenPort(uint32_t port);

}  // namespace zuza
