#include "netconfig/service_addresses.h"

namespace zuza {

// Placeholders: see the header before changing the shape of any value.
// clang-format off
const char kDefaultFolderConfigJson[] = R"({
"trackers": [
  {"addr": "192.0.2.10:4000", "addr6": "[2001:db8::10]:4000"},
  {"addr": "192.0.2.11:4000", "addr6": "[2001:db8::11]:4000"}
],
"relays": [
  {"addr": "192.0.2.20:3000", "addr6": "[2001:db8::20]:3000"},
  {"addr": "192.0.2.20:3001", "addr6": "[2001:db8::20]:3001"},
  {"addr": "192.0.2.21:3000", "addr6": "[2001:db8::21]:3000"},
  {"addr": "192.0.2.21:3001", "addr6": "[2001:db8::21]:3001"}
]
})";
// clang-format on

const char kDefaultConfigHost[] = "config.example.net";

const char kHelpCenterUrl[] = "https://help.example.net/";

const char kLegacyWebUICertificatePassPhrase[] =
    "C=XX, ST=Examples, L=Example City, O=Example, OU=Web UI, CN=example.net";

const char kDefaultS3Host[] = "s3.example.net";

const char kDefaultPushProxyUrl[] = "https://push.example.net";

const char kDefaultUpdateServerUrl[] = "";

const char kDefaultStatisticsDomain[] = "";

}  // namespace zuza
