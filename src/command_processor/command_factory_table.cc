#include "command_processor/command_factory_table.h"

#include "command_processor/cancel_requests_function.h"
#include "command_processor/run_function.h"

namespace zuza {
namespace VostrelCpu {

namespace {

template <typename Request>
CommandFactory FactoryOf() {
  return [](const BencodedDict& command, ITaskCallback* callback) -> std::shared_ptr<AbstractRequest> {
    return std::make_shared<Request>(command, callback);
  };
}

}  // namespace

const CommandFactoryTable& GetCommandFactoryTable() {
  // Never destroyed: requests may be made until the process ends. The sync
  // commands ("recvfiles", "checkrecv", "sendfiles", "stopsending") join
  // between these two with their requests.
  static const auto* const table = new CommandFactoryTable{
      {"runfunction", FactoryOf<RunFunction>()},
      {"cancel", FactoryOf<CancelRequestsFunction>()},
  };
  return *table;
}

const CommandFactory* FindCommandFactory(std::string_view name) {
  for (const auto& [entry_name, factory] : GetCommandFactoryTable()) {
    if (entry_name == name) return &factory;
  }
  return nullptr;
}

}  // namespace VostrelCpu
}  // namespace zuza
