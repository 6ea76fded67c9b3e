#pragma once
// DiffReportDict: what keeps the agent's periodic reports small. The console
// holds the last values it was sent; a report carries only the keys whose
// values changed since, and the remembered copy follows what was reported.
//
// Rules that must hold: a first comparison (nothing remembered) reports the
// whole report; nested dictionaries are compared member by member and an
// unchanged one is left out; any other value (lists included) is compared
// whole, by type and value; a key that left the report is neither reported
// nor forgotten.

#include <initializer_list>
#include <string_view>

namespace zuza {

class BencodedDict;

// Fills delta with what of report differs from remembered and updates
// remembered to match; keys listed in skipped (top level only) are left to
// the caller. True when delta is not empty, or when nothing was remembered.
bool DiffReportDict(BencodedDict& remembered, const BencodedDict& report, BencodedDict& delta,
                    std::initializer_list<std::string_view> skipped = {});

}  // namespace zuza
