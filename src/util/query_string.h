#pragma once
// Splits a request target "path?name=value&..." into a value tree: a
// dictionary with the path as its only key, mapping to a dictionary of the
// parameters. Values are percent-decoded ("+" is a blank); names and the path
// are taken as they are.

#include <memory>
#include <string_view>

class BencodedDict;

// The text is cut at "?", every "&" and each first "=". Pieces without "="
// are skipped; an empty value leaves the name's slot as it is. Without repeat
// a repeated name keeps its last non-empty value; with it every occurrence
// becomes an element of a list, in order (a name that occurs once stays a
// plain string).
std::unique_ptr<BencodedDict> ParseQueryString(std::string_view text, bool repeat);
