#include "vostrel_cpu/server_msg_callback.h"

namespace zuza {
namespace VostrelCpu {

IServerMsgCallback::~IServerMsgCallback() = default;

}  // namespace VostrelCpu
}  // namespace zuza
