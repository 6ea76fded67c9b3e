#include "webui/webui_service.h"

#include "base/no_destructor.h"
#include "core/scheduled_task.h"
#include "http/reverse_http_connection.h"
#include "http/webui_listener.h"
#include "netconfig/network_lock.h"
#include "webui/web_cache.h"
#include "webui/webui_connection.h"

namespace zuza {

namespace {

void FlushPendingEvents() {
  NetworkLockGuard network;
  GetWebCache().FlushPendingEvents();
}

// The core thread's part: after the messages of each pass, and once a second.
class WebuiEventTask final : public BaseTask {
 public:
  void OnLoop() override {
    if (TakeQueuedEventsMark()) FlushPendingEvents();
  }
  void OnSecond() override { GetWebCache().DropIdleListeners(); }
};

}  // namespace

void InstallWebui() {
  // Registered with the core thread for the rest of the process.
  [[maybe_unused]] static NoDestructor<WebuiEventTask> task;
  SetWebuiEventFlusher(&FlushPendingEvents);
  NetworkLockGuard network;
  SetHttpConnectionMaker(HttpRoute::kWebui, &MakeWebuiConnection);
}

}  // namespace zuza
