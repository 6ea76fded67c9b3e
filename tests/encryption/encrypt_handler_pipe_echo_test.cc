#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/run_context.h"
#include "encryption/encrypt_handler.h"
#include "encryption/encrypt_handler_pipe.h"
#include "encryption/pipe_stack_harness.h"
#include "encryption/srp_handler_harness.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "jobs/worker_pool.h"
#include "settings/settings_view.h"

namespace zuza {

namespace {

// The byte at a stream offset: chunks that swapped places or repeated would
// not match.
uint8_t StreamByte(uint64_t offset) {
  return static_cast<uint8_t>(offset ^ (offset >> 8) ^ (offset >> 16) ^ (offset >> 24));
}

// The bottom of one stack, joined to the bottom of the other: what is
// written down here comes up there, on the other stack's thread.
class LinkPipe : public DataPipe {
 public:
  explicit LinkPipe(PipeThread& peer_thread) : peer_thread_(peer_thread) {}
  ~LinkPipe() override { alive_->store(false); }

  void Join(LinkPipe& peer) {
    peer_ = &peer;
    peer_alive_ = peer.alive_;
  }
  bool Write(DataPipe*, ArenaSpan&& span) override {
    auto bytes = std::make_shared<std::string>(TextOf(span));
    span.Release();
    LinkPipe* peer = peer_;
    std::shared_ptr<std::atomic<bool>> alive = peer_alive_;
    peer_thread_.Post([peer, alive, bytes] {
      if (alive->load() && peer->upper()) peer->upper()->DataPipeOnData(peer, SpanOfText(*bytes));
    });
    return true;
  }

 private:
  PipeThread& peer_thread_;
  LinkPipe* peer_ = nullptr;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> peer_alive_;
};

// The connecting stack's owner: writes the stream in chunks, keeping at most
// a window of it unanswered, and checks every echoed byte in place.
class StreamWriterPipe : public DataPipe {
 public:
  StreamWriterPipe(PipeRecord& record, uint64_t total) : record_(record), total_(total) {}

  void Pump() {
    while (sent_ < total_ && sent_ - received_ < kWindow) {
      const uint64_t n = std::min<uint64_t>(kChunk, total_ - sent_);
      ArenaSpan span = ArenaSpan::NewHeap(n);
      for (uint64_t i = 0; i < n; ++i) span.data()[i] = StreamByte(sent_ + i);
      sent_ += n;
      lower()->Write(this, std::move(span));
    }
  }
  void DataPipeOnData(DataPipe*, ArenaSpan&& span) override {
    for (uint64_t i = 0; i < span.size(); ++i) {
      if (span.data()[i] != StreamByte(received_ + i)) {
        ++mismatches_;
        break;
      }
    }
    received_ += span.size();
    span.Release();
    const uint64_t received = received_;
    const uint64_t mismatches = mismatches_;
    record_.Change([&] { record_.events.assign({std::to_string(received), std::to_string(mismatches)}); });
    Pump();
  }
  // A stack that fails (a handshake refused, say) ends the wait with its
  // error rather than leave the test waiting for bytes that never come.
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override {
    DataPipe::DataPipeOnState(from, state, error);
    if (state != State::kFailed && state != State::kClosed) return;
    record_.Change([&] { record_.events.assign({"ended", error.ToString()}); });
  }

 private:
  static constexpr uint64_t kChunk = 256 * 1024;
  static constexpr uint64_t kWindow = 8 * 1024 * 1024;

  PipeRecord& record_;
  const uint64_t total_;
  uint64_t sent_ = 0;
  uint64_t received_ = 0;
  uint64_t mismatches_ = 0;
};

// The accepting stack's owner: writes back whatever comes up.
class EchoPipe : public DataPipe {
 public:
  void DataPipeOnData(DataPipe*, ArenaSpan&& span) override { lower()->Write(this, std::move(span)); }
};

struct EchoCase {
  const char* name;
  bool version3_secret;
  uint8_t peer_first_byte;
  const char* protocol;
  uint64_t bytes;
  int workers;
};

// Two stacks on threads of their own over one worker pool: the connecting
// one with the handler the outgoing factory picks, the accepting one choosing
// its handler from the first bytes. The stream goes through both encryption
// layers twice.
void RunEcho(const EchoCase& c) {
  SCOPED_TRACE(c.name);
  std::optional<std::string> text =
      c.version3_secret ? VavoSecret::GenerateWithPrefixD() : VavoSecret::GenerateReadWrite();
  ASSERT_TRUE(text);
  std::shared_ptr<FolderKey> folder = UnmanagedFolderKey::Create(*text);
  ASSERT_TRUE(folder);
  SrpRegisteredFolder registered(folder);

  auto pool = std::make_shared<WorkerPool>(c.workers);
  pool->SetDefaultCompletionQueue(pool->RegisterCompletionQueue([] {}));
  std::shared_ptr<RunContext> context = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  context->set_worker_pool(pool);
  {
    PipeThread thread_a(pool);
    PipeThread thread_b(pool);
    PipeRecord record;
    uint8_t peer_bytes[20] = {c.peer_first_byte, 1, 2, 3};
    std::unique_ptr<EncryptHandler> handler = EncryptHandler::CreateOutgoing(
        context, folder, PeerID::FromBytes(peer_bytes), true, EncryptHandler::kRoleClient);
    ASSERT_NE(handler, nullptr);

    auto writer = std::make_unique<StreamWriterPipe>(record, c.bytes);
    StreamWriterPipe* writer_raw = writer.get();
    auto pipe_a = std::make_unique<EncryptHandlerPipe>(context, std::move(handler), thread_a.config());
    EncryptHandlerPipe* pipe_a_raw = pipe_a.get();
    DataPipe::Attach(*writer, std::move(pipe_a));
    auto link_a = std::make_unique<LinkPipe>(thread_b);
    LinkPipe* link_a_raw = link_a.get();
    DataPipe::Attach(*pipe_a_raw, std::move(link_a));

    auto echo = std::make_unique<EchoPipe>();
    auto pipe_b = std::make_unique<EncryptHandlerPipe>(context, nullptr, thread_b.config());
    EncryptHandlerPipe* pipe_b_raw = pipe_b.get();
    DataPipe::Attach(*echo, std::move(pipe_b));
    auto link_b = std::make_unique<LinkPipe>(thread_a);
    link_a_raw->Join(*link_b);
    link_b->Join(*link_a_raw);
    DataPipe::Attach(*pipe_b_raw, std::move(link_b));

    thread_a.Run([&] { writer_raw->Pump(); });
    const std::vector<std::string> done = {std::to_string(c.bytes), "0"};
    // A stream of 200 MB takes about half a minute in a sanitizer build.
    EXPECT_TRUE(record.WaitUntil(
        [&] {
          return record.events == done || (record.events.size() == 2 && record.events[1] != "0") ||
                 (!record.events.empty() && record.events[0] == "ended");
        },
        std::chrono::seconds(600)));
    EXPECT_EQ(record.With([&] { return record.events; }), done);

    thread_a.Run([&] { EXPECT_STREQ(writer_raw->GetEncryptionProtocolStr(), c.protocol); });
    thread_b.Run([&] {
      echo->InvalidateCaches();
      EXPECT_STREQ(echo->GetEncryptionProtocolStr(), c.protocol);
    });
    // Nothing is in flight once the whole stream is back.
    StopPipeStack(std::move(writer), thread_a);
    StopPipeStack(std::move(echo), thread_b);
  }
  pool->Stop();
}

TEST(EncryptPipeEcho, StreamComesBackInOrderThroughBothLayers) {
  const std::vector<EchoCase> cases = {
      {"SRP, 200 MB, four workers", true, 0x20, "SRP", 200'000'000, 4},
      {"SRP, 20 MB, one worker", true, 0x20, "SRP", 20'000'000, 1},
      {"SRP, 20 MB, two workers", false, 0x10, "SRP", 20'000'000, 2},
      {"TLS-PSK, 20 MB, three workers", false, 0x20, "TLS-PSK", 20'000'000, 3},
  };
  for (const EchoCase& c : cases) RunEcho(c);
}

}  // namespace

}  // namespace zuza
