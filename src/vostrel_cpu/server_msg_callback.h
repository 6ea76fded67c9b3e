#pragma once
// VostrelCpu::IServerMsgCallback: how the agent command processor reaches
// the management console: the management-agent client implements it and
// sends what the processor gives it as the console message "vostrelCpu".
//
// Threads: the core message thread, under the core lock.

#include "codec/benc_dict.h"

namespace zuza {
namespace VostrelCpu {

class IServerMsgCallback {
 public:
  virtual ~IServerMsgCallback();

  // Sends the dictionary to the console as a "vostrelCpu" message.
  virtual void SendToServer(const BencodedDict& message) = 0;
};

}  // namespace VostrelCpu
}  // namespace zuza
