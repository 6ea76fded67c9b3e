#pragma once
// Splits a request target "path?name=value&..." into a value tree: a
// dictionary with the path as its only key, mapping to a dictionary of the
// parameters. Values are percent-decoded ("+" is a blank); names and the path
// are taken as they are.

#include <memory>

class BencodedDict;

// Cuts the caller's text in place (at "?", every "&" and each first "=").
// Pieces without "=" are skipped; an empty value leaves the name's slot as it
// is. Without repeat a repeated name keeps its last non-empty value; with it
// every occurrence becomes an element of a list, in order (a name that occurs
// once stays a plain string). A null text is reported and gives an empty
// dictionary.
std::unique_ptr<BencodedDict> ParseQueryString(char* text, bool repeat);
