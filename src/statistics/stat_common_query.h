#pragma once
// The anonymous parameters the requests to the product's own servers share
// (the marketing fetch sends them first): the brand, the campaign code, this
// installation's computer id, the interface language, the platform, the
// usage counters' random number and the program version. Nothing in them names
// a user, a device, a folder or a file.
//
// The computer id goes only while `send_statistics` is on: a user who turned
// statistics off is not told apart from others by any request.
//
// Threads: any; the settings are read through their own guards.

#include <cstdint>
#include <map>
#include <string>

#include "settings/settings_view.h"

namespace zuza {

// The installation's anonymous id, the setting `computer_id` of
// main_settings (start-up makes it before the first report), copied once it
// is there; while the copy is empty each call reports an assertion failure
// and gives the empty text.
std::string GetStatComputerId(SettingsView main_settings);
// Drops the copy, so the next call reads the setting again: a collector
// reset to the state of a new process.
void ForgetStatComputerId();

// Key to value, in bytewise key order: "b", "cc", "cid" (only while
// `send_statistics` is on), "lang", "pl", "rn" (the usage counters' random
// number, given), "sysver", "v" (GetPackedProgramVersion). The settings are
// read from main_settings.
std::map<std::string, std::string> BuildCommonParameters(SettingsView main_settings, uint32_t random_number);

// The parameters as "key=value" pairs joined by "&", in key order. The values
// are our own and carry no "&" or "#": nothing is percent-encoded.
std::string BuildCommonQuery(SettingsView main_settings, uint32_t random_number);

}  // namespace zuza
