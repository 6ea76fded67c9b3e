// What the management console sends is read by the agent's receive path:
// parsing, the approval filter, the dispatch by type and the approval
// replies. The first byte picks whether the agent was approved before (a
// bootstrap token) or waits for its first approval; the rest is a sequence
// of messages, one per line, given to one agent without a connection, which
// must end every message in a state it knows.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "config/vavo_config.h"
#include "core/core_lock.h"
#include "management_agent/managed_client.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto configuration = std::make_shared<VavoConfig::Vyx>();
  if (data[0] & 1) configuration->bootstrap_token = "BOOTSTRAP";
  auto client = std::make_shared<ManagedClient>(nullptr);
  CoreLock lock;
  client->Init(nullptr, configuration);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    client->OnSocketMessage(nullptr, rest.substr(0, end));
    if (std::string_view(ManagedClient::StateToString(client->state())) == "UNKNOWN") abort();
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
