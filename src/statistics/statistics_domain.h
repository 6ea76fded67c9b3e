#pragma once
// The statistics server's domain, as "host" or "host:port": the debug
// option "statistics_domain" when set, else the deployment's built-in value
// (netconfig/service_addresses.h), which is empty unless a deployment fills
// it. Empty: no usage event leaves the machine.
//
// Threads: any.

#include <string>

namespace zuza {

std::string GetStatisticsDomain();

}  // namespace zuza
