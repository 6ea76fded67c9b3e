#include "statistics/statistics_domain.h"

#include "logging/debug_options.h"
#include "netconfig/service_addresses.h"

namespace zuza {

std::string GetStatisticsDomain() {
  const DebugOptions* options = GetDebugOptions();
  std::string domain = options ? options->GetStatisticsDomain() : std::string();
  return domain.empty() ? std::string(kDefaultStatisticsDomain) : domain;
}

}  // namespace zuza
