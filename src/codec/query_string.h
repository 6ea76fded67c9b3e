#pragma once
// Splits a request target "path?name=value&..." into a value tree: a
// dictionary with the path as its only key, mapping to a dictionary of the
// parameters. Values are percent-decoded ("+" is a blank); names and the path
// are taken as they are.

#include <string_view>

#include "codec/benc_dict.h"

namespace zuza {

// The text is read up to its first NUL. Pieces without "=" are skipped; an
// empty value (or one that decodes to a leading NUL) leaves the name's slot as
// it is, and a value is kept up to its first decoded NUL. Without repeat a
// repeated name keeps its last non-empty value; with it every occurrence
// becomes an element of a list, in order (a name that occurs once stays a
// plain string).
BencodedDict ParseQueryString(std::string_view text, bool repeat);

// The text holds a NUL byte, or a value that ParseQueryString would decode
// holds one: parsing would cut it short ("path=a%00b" would read as "a"). A
// server that refuses such a target hands on only values read whole.
bool QueryStringHoldsNul(std::string_view text);

}  // namespace zuza
