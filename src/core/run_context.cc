#include "core/run_context.h"

#include "core/settings/transfer_settings.h"

std::shared_ptr<RunContext> MakeRunContext(const RunContext& context) {
  return std::make_shared<RunContext>(context);
}

RunContext MakeDefaultRunContext() {
  RunContext context;
  context.set_settings(std::make_shared<TransferSettings>(nullptr));
  return context;
}
