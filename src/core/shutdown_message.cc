#include "core/shutdown_message.h"

#include "util/linux/LinuxVavoPlatformApi.h"

void ShutdownMessage::Run() {
  VavoPlatformAPI::Quit(exit_code_, reason_.c_str());
}
