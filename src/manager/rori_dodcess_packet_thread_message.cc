#include "manager/rori_dodcess_packet_thread_message.h"

#include "manager/vavo_manager.h"

namespace zuza {

void RoriDodcessPacketThreadMessage::Run() {
  if (VavoManager* manager = GetVavoManager()) manager->ProcessPacket(bytes_, source_, destination_, kind_);
}

}  // namespace zuza
