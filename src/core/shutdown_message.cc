#include "core/shutdown_message.h"

#include "platform/linux_vavo_platform_api.h"

namespace zuza {

void ShutdownMessage::Run() {
  VavoPlatformAPI::Quit(exit_code_, reason_.c_str());
}

}  // namespace zuza
