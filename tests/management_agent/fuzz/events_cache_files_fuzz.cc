// The two files of the agent's events cache as they may be found on disk:
// the first byte picks the index ("clienthistory.dat") or an events file of
// an item its index record describes; the rest are the file's bytes. Any
// bytes leave a loaded handler, or an item whose bounds agree with the
// events it loaded.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "management_agent/events_cache.h"
#include "management_agent/mc_event_handler.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteVector bytes(data + 1, size - 1);
  // No services: the jobs the files ask for are dropped.
  auto handler = std::make_shared<MCEventHandler>(nullptr);
  handler->Init();
  std::lock_guard<std::mutex> lock(handler->mutex());
  if (data[0] & 1) {
    handler->OnMetadataLoaded(bytes);
    if (!handler->loaded()) abort();
    return 0;
  }
  BencodedDict record;
  record.SetText("file_name", "clienthistorycache/clienthistory1.dat");
  record.SetInt64("first_id", data[0] >> 1);
  record.SetInt64("last_id", 100);
  record.SetInt64("total_events", 3);
  auto item = std::make_shared<EventsCache>([](std::unique_ptr<BaseEventsDiskJob>) {}, record);
  item->OnEventsLoaded(bytes);
  if (item->IsLoaded() && (item->total_events() != item->events().size() || item->first_id() > item->last_id()))
    abort();
  return 0;
}
