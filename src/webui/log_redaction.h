#pragma once
// Masking of the values that must never reach a log file - folder secrets
// and identifiers, passwords, request tokens, support commands (which may
// carry a secret), application and web folder links - in the requests and
// replies of the web UI, the script bridge and the HTTP API. Pure text
// functions; any thread.
//
// Each masker finds its markers anywhere in the text (case-sensitive, also
// inside longer names: "mysecret=", "newpwd") and replaces the value whole,
// up to and including its terminator ("&" in a query, the closing quote in
// JSON) or, without one, up to the end of the text.

#include <string>

namespace zuza {

// For URL query texts: name=value pairs joined by "&".
std::string RedactSecretsInUrl(std::string text);
// For JSON texts.
std::string RedactSecretsInJson(std::string text);
// For the management console's messages: also the values of "accessSecret"
// and "key" (cloud storage credentials a policy carries).
std::string RedactSecretsInManagementJson(std::string text);
// For API version 1 replies: also the values of "read_write", "read_only",
// "encryption" and "link".
std::string RedactSecretsInApiReply(std::string text);
// For the exchanges of the my-devices stores: also the values of "value",
// the JSON text of entries that may carry folder keys and commands.
std::string RedactSecretsInStoreJson(std::string text);

}  // namespace zuza
