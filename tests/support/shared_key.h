#pragma once
// The Azure storage services' Shared Key scheme as the services publish it,
// built here without the code under test: the string to sign of a request
// (verb, the eleven standard headers, the "x-ms-" headers by lower-cased
// name, the account and the still-encoded path, the query sorted by
// lower-cased name) and its signature. The stand-ins check requests with
// it, and a test signs its own requests to a third party's service with it.

#include <string>
#include <string_view>

#include "support/http_stand_in.h"

namespace zuza {

// The request's string to sign for a service of that account reached by
// path-style URLs ("/<account>/..." or, as the Azure Files stand-in, the
// share's path): "/" + account + the request's path is its resource.
std::string SharedKeyStringToSign(const StandInRequest& request, std::string_view account);

// The Base64 HMAC-SHA256 of the text under the account key (Base64 text);
// empty when the key is no Base64.
std::string SharedKeySignature(std::string_view string_to_sign, std::string_view key);

}  // namespace zuza
