#include "management_agent/report_diff.h"

#include <algorithm>
#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"

namespace zuza {

bool DiffReportDict(BencodedDict& remembered, const BencodedDict& report, BencodedDict& delta,
                    std::initializer_list<std::string_view> skipped) {
  if (remembered.Size() == 0) {
    remembered = report;
    delta = report;
    return true;
  }
  for (const auto& [key, value] : report) {
    if (std::find(skipped.begin(), skipped.end(), std::string_view(key)) != skipped.end()) continue;
    BencEntity* old = remembered.Find(std::string_view(key));
    if (old && old->type() == value.type()) {
      if (value.IsDict()) {
        BencodedDict changed;
        DiffReportDict(*old->AsDict(), *value.AsDict(), changed);
        if (changed.Size() != 0) delta.Insert(std::string_view(key), BencEntity(std::move(changed)));
        continue;
      }
      if (old->Equals(BencView(value))) continue;
    }
    delta.Insert(std::string_view(key), BencEntity(value));
    if (old) {
      *old = value;
    } else {
      remembered.Insert(std::string_view(key), BencEntity(value));
    }
  }
  return delta.Size() != 0;
}

}  // namespace zuza
