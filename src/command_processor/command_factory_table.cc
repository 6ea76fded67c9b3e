#include "command_processor/command_factory_table.h"

#include "base/no_destructor.h"
#include "command_processor/cancel_requests_function.h"
#include "command_processor/recv_function.h"
#include "command_processor/run_function.h"
#include "command_processor/send_function.h"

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
  // Never destroyed: requests may be made until the process ends.
  static const NoDestructor<CommandFactoryTable> table(CommandFactoryTable{
      {"runfunction", FactoryOf<RunFunction>()},
      {"recvfiles", FactoryOf<RecvFunction>()},
      {"checkrecv", FactoryOf<CheckRecvFunction>()},
      {"sendfiles", FactoryOf<SendFunction>()},
      {"stopsending", FactoryOf<StopSendFunction>()},
      {"cancel", FactoryOf<CancelRequestsFunction>()},
  });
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
