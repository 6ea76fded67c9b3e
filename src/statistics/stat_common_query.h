#pragma once
// The anonymous parameters the requests to the product's own servers share
// (the marketing fetch sends them first): the brand, the campaign code, this
// installation's computer id, the interface language, the platform, the
// collector's random number and the program version. Nothing in them names
// a user, a device, a folder or a file.
//
// The computer id goes only while `send_statistics` is on: a user who turned
// statistics off is not told apart from others by any request.
//
// Threads: any; the settings are read through their own guards.

#include <cstdint>
#include <map>
#include <string>

namespace zuza {

// The setting `computer_id`, which start-up fills; an empty one is reported.
std::string GetStatComputerId();

// The program version as one number: major << 24 | minor << 16 | build
// ("50397186" for 3.1.2).
uint32_t GetStatVersionNumber();

// Key to value, in bytewise key order: "b", "cc", "cid" (only while
// `send_statistics` is on), "lang", "pl", "rn" (the collector's random
// number), "sysver", "v".
std::map<std::string, std::string> BuildCommonParameters(uint32_t random_number);

// The parameters as "key=value" pairs joined by "&", in key order. The values
// are our own and carry no "&" or "#": nothing is percent-encoded.
std::string BuildCommonQuery(uint32_t random_number);

}  // namespace zuza
