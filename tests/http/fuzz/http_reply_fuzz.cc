// Replies come from any server a request goes to. The first input byte
// picks how the rest is cut into reads and whether the request was a HEAD;
// whatever the bytes, the client connection must neither crash nor hold
// more than its limits allow, and must call its callback at most once.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "core/run_context.h"
#include "http/http_client_connection.h"
#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/data_pipe_thread_config.h"
#include "platform/timer_list.h"
#include "settings/settings_view.h"

using namespace zuza;

namespace {

// Takes whatever the connection writes.
class SinkStack final : public DataPipe {
 public:
  bool Write(DataPipe*, ArenaSpan&& span) override {
    span.Release();
    return true;
  }
  void Connect() { MoveStateUp(State::kConnected, DataPipeError()); }
  void End() { MoveStateUp(State::kClosed, DataPipeError()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const bool head = data[0] & 0x80;
  std::span<const uint8_t> rest(data + 1, size - 1);

  static TimerList* const timers = new TimerList(0);
  static const DataPipeThreadConfig* const config = [] {
    auto* made = new DataPipeThreadConfig;
    made->add_timer = [](std::shared_ptr<Timer> timer) { timers->Add(std::move(timer)); };
    return made;
  }();
  static const std::shared_ptr<RunContext> context =
      MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));

  SinkStack* stack = nullptr;
  DataPipe prototype;
  auto connection = std::make_unique<HttpClientConnection>(
      prototype, context, true, *config, [&stack](const parsed_url&) {
        auto made = std::make_unique<SinkStack>();
        stack = made.get();
        return made;
      });
  int calls = 0;
  connection->SendRequest(HttpRequest(head ? HttpRequest::kHead : HttpRequest::kGet, "http://h/"),
                          [&calls](HttpClientConnection* done) {
                            ++calls;
                            if (done->response().body.size() > HttpClientConnection::kMaxBodyBytes) abort();
                          });
  stack->Connect();
  while (!rest.empty()) {
    const size_t n = std::min(chunk, rest.size());
    ArenaSpan span = ArenaSpan::NewHeap(n);
    std::memcpy(span.data(), rest.data(), n);
    if (DataPipe* upper = stack->upper()) upper->DataPipeOnData(stack, std::move(span));
    rest = rest.subspan(n);
  }
  stack->End();
  if (calls > 1) abort();
  if (connection->state() < DataPipe::State::kFailed) connection->Close();
  connection->DeleteLower();
  return 0;
}
