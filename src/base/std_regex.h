#pragma once
// <regex>, included through here: GCC 12 reports uninitialised reads inside
// the library's regex engine that do not happen (a known false positive of
// its -O1 analysis).

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
