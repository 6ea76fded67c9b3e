#include "core/run_context.h"

#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"

namespace zuza {

std::shared_ptr<RunContext> MakeRunContext(const RunContext& context) {
  return std::make_shared<RunContext>(context);
}

RunContext MakeDefaultRunContext(SettingsView main_settings) {
  RunContext context(main_settings);
  auto settings = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(settings.get());
  context.set_settings(std::move(settings));
  return context;
}

}  // namespace zuza
