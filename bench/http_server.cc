// Keep-alive requests per second to the web server on loopback (each request
// routed, parsed, answered and handed back to a fresh routing connection on
// the real network thread), against a plain loopback echo thread that
// answers the same request bytes with the same response (requests per
// second, items_per_second). Also the local API: version 1's get_folders
// and version 2's GET /api/v2/folders and /api/v2/folders/activity over 100
// folders, version 2's status call GET /api/v2/client and version 3's GET
// /api/v3/client, each request run on a stand-in core thread under the core
// lock: its answer goes back to the network thread from another thread, as
// in the daemon. Every case also reports the median round trip of one
// request on its keep-alive connection (median_us). The echo is printed
// first, the figure the others compare with.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/api_v2_routes.h"
#include "api/api_v3_routes.h"
#include "api/vavo_api_connection.h"
#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "http/http_connection.h"
#include "http/http_listen_connection.h"
#include "http/reverse_http_connection.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "net/network_thread.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "platform/thread_record.h"
#include "platform/unique_fd.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "torrent/torrent_session_state.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace {

// The files-controller kind that makes none: the folders are records only.
constexpr int32_t kNoFilesControllerKind = 4;

constexpr char kRequest[] = "GET /gui/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";
constexpr char kResponse[] =
    "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";

class PingConnection final : public HttpConnection {
 public:
  explicit PingConnection(const SockAddr& remote) : HttpConnection(remote) {}
  void HandleRequest() override {
    SendResponseHeaders(2, 200, "text/plain", nullptr, false, true, nullptr, false);
    Write("ok", 2);
    HandOverForNextRequest();
  }
};

HttpConnection* MakePing(const SockAddr& remote) {
  return new PingConnection(remote);
}

UniqueFd Connect(uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
  int on = 1;
  setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

// Sends the request and reads the whole fixed-size response; false on failure.
bool RoundTrip(int fd) {
  if (send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kRequest - 1)) {
    return false;
  }
  char buffer[sizeof kResponse];
  size_t got = 0;
  while (got < sizeof kResponse - 1) {
    const ssize_t n = recv(fd, buffer + got, sizeof kResponse - 1 - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The round trips of one run, for their median: a mean would hide a wait
// that only some requests pay.
class RoundTripTimes {
 public:
  void Start() { start_ = std::chrono::steady_clock::now(); }
  void Stop() { times_.push_back(std::chrono::steady_clock::now() - start_); }
  // Sets median_us on the run (none without round trips).
  void Report(benchmark::State& state) {
    if (times_.empty()) return;
    auto middle = times_.begin() + static_cast<ptrdiff_t>(times_.size() / 2);
    std::nth_element(times_.begin(), middle, times_.end());
    state.counters["median_us"] = std::chrono::duration<double, std::micro>(*middle).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::vector<std::chrono::steady_clock::duration> times_;
};

void RunClient(benchmark::State& state, uint16_t port) {
  UniqueFd client = Connect(port);
  if (!client) {
    state.SkipWithError("connect failed");
    return;
  }
  RoundTripTimes times;
  for (auto _ : state) {
    times.Start();
    if (!RoundTrip(client.Get())) {
      state.SkipWithError("round trip failed");
      return;
    }
    times.Stop();
  }
  state.SetItemsProcessed(state.iterations());
  times.Report(state);
}

// A response read whole: the status line's code and the body.
struct Response {
  int status = 0;
  std::string body;
};

// Reads one response with a Content-Length body from fd (bytes past it stay
// in pending); none on failure.
std::optional<Response> ReadResponse(int fd, std::string& pending) {
  size_t head_end = std::string::npos;
  size_t total = 0;
  char buffer[65536];
  for (;;) {
    if (head_end == std::string::npos && (head_end = pending.find("\r\n\r\n")) != std::string::npos) {
      const size_t field = pending.find("Content-Length: ");
      if (field == std::string::npos || field > head_end) return std::nullopt;
      total = head_end + 4 + std::strtoull(pending.c_str() + field + 16, nullptr, 10);
    }
    if (head_end != std::string::npos && pending.size() >= total) {
      Response response;
      if (pending.starts_with("HTTP/1.1 ")) response.status = std::atoi(pending.c_str() + 9);
      response.body = pending.substr(head_end + 4, total - head_end - 4);
      pending.erase(0, total);
      return response;
    }
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    pending.append(buffer, static_cast<size_t>(n));
  }
}

// The number of elements of a JSON list body; none for any other body.
std::optional<size_t> JsonListSize(const std::string& body) {
  std::unique_ptr<BencJson> parsed = BencJson::FromText(body.c_str(), static_cast<ptrdiff_t>(body.size()));
  if (!parsed || parsed->Root().Size() == 0) return std::nullopt;
  const BencodedList* list = parsed->Root().At(0)->AsList();
  if (!list) return std::nullopt;
  return list->Size();
}

// The number of folders of a version 2 folder list ("data"/"folders"); none
// for any other body.
std::optional<size_t> V2FolderCount(const std::string& body) {
  std::unique_ptr<BencJson> parsed = BencJson::FromText(body.c_str(), static_cast<ptrdiff_t>(body.size()));
  const BencodedDict* reply = parsed && parsed->Root().Size() != 0 ? parsed->Root().At(0)->AsDict() : nullptr;
  const BencodedDict* data = reply ? reply->GetDictConst("data") : nullptr;
  const BencodedList* folders = data ? data->GetListConst("folders") : nullptr;
  if (!folders) return std::nullopt;
  return folders->Size();
}

// The core message thread's part: accepted API requests run one by one
// under the core lock.
class StandInCoreThread {
 public:
  StandInCoreThread() : thread_([this] { Loop(); }) {}
  ~StandInCoreThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    thread_.join();
  }
  static int Post(std::unique_ptr<VavoThreadMessage> message) {
    StandInCoreThread* self = instance_;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->queue_.push_back(std::move(message));
    }
    self->ready_.notify_all();
    return 1;
  }
  static StandInCoreThread* instance_;

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::unique_ptr<VavoThreadMessage> message = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      {
        CoreLock core;
        message->Run();
      }
      message.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<VavoThreadMessage>> queue_;
  bool stop_ = false;
  std::thread thread_;
};
StandInCoreThread* StandInCoreThread::instance_ = nullptr;

// The API's server: a manager of 100 folders in a storage directory of the
// run's own, the web server on a loopback port with the API's connections,
// accepted requests run by the stand-in core thread. The client API (its
// switches in a root store of defaults standing in for the network's) and
// the version 2 and 3 routes are on too.
class ApiBenchServer {
 public:
  ApiBenchServer() : settings_(std::make_shared<TransferSettings>(nullptr)) {
    storage_ = (std::filesystem::temp_directory_path() / "zuza_bench_XXXXXX").string();
    if (!mkdtemp(storage_.data())) {
      storage_.clear();
      return;
    }
    // The manager saves its state at the end: into that directory.
    SetStoragePath(storage_);
    CreateVavoManager();
    VavoManager* manager = GetVavoManager();
    // An empty state, loaded: the version 2 routes answer only then.
    manager->LoadState();
    {
      CoreLock core;
      for (uint64_t id = 1; id <= kFolders; ++id) {
        const std::optional<std::string> secret = VavoSecret::GenerateReadWrite();
        auto folder = std::make_shared<VavoFolder>(*manager->GetRunContext());
        const std::string path = storage_ + "/folders/" + std::to_string(id);
        if (!folder->InitWithKey(path, path, UnmanagedFolderKey::Create(secret.value_or("")), {}, nullptr,
                                 false, kNoFilesControllerKind, false, id))
          continue;
        manager->RegisterVavoFolder(folder);
      }
    }
    StandInCoreThread::instance_ = &core_thread_;
    RegisterSettings(settings_.get());
    settings_->SetByIndex<bool>(kClientApiEnabled, true);
    EnsureApiToken();
    g_webui_settings.enable = 1;
    g_webui_settings.token_auth = 0;
    g_main_settings.net_enable_api = 1;
    Network_Initialize(&record_, nullptr);
    NetworkLockGuard lock;
    GetTorrentSessionState().settings_store = settings_;
    InitApiV3Routes();
    InitApiV2Routes();
    SetApiEnabledCheck([] { return IsApiVersionEnabled(-1); });
    SetHttpConnectionMaker(HttpRoute::kApi, &MakeVavoApiConnection);
    SetApiActionPoster(&StandInCoreThread::Post);
    SockAddr address;
    address.SetIPv4(INADDR_LOOPBACK, 0);
    if (HttpListenConnection* listener = CreateListenSocket(address))
      port_ = static_cast<uint16_t>(listener->GetLocalPort());
  }
  ~ApiBenchServer() {
    if (storage_.empty()) return;
    Network_Stop(&record_);
    {
      NetworkLockGuard lock;
      SetApiActionPoster(nullptr);
      SetHttpConnectionMaker(HttpRoute::kApi, nullptr);
      DestroyApiV3Routes();
      DestroyApiV2Routes();
      GetTorrentSessionState().settings_store = nullptr;
    }
    DestroyVavoManager();
    SetStoragePath("");
    std::error_code ignored;
    std::filesystem::remove_all(storage_, ignored);
  }
  ApiBenchServer(const ApiBenchServer&) = delete;
  ApiBenchServer& operator=(const ApiBenchServer&) = delete;

  static constexpr uint64_t kFolders = 100;
  // 0 when the server could not be set up.
  uint16_t port() const { return port_; }

 private:
  std::string storage_;
  std::shared_ptr<TransferSettings> settings_;
  StandInCoreThread core_thread_;
  ThreadRecord record_;
  uint16_t port_ = 0;
};

// Times the request against the API server. The first answer is checked
// untimed (answered tells whether it is the one asked for) and so is the
// status and the body's first byte of every timed one: an error answer
// stops the run rather than being counted.
void RunApiClient(benchmark::State& state, const std::string& request,
                  const std::function<bool(const Response&)>& answered, char body_start) {
  ApiBenchServer server;
  UniqueFd client = server.port() != 0 ? Connect(server.port()) : UniqueFd();
  if (!client) {
    state.SkipWithError("listen or connect failed");
    return;
  }
  const auto ask = [&](std::string& pending) -> std::optional<Response> {
    if (send(client.Get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
      return std::nullopt;
    return ReadResponse(client.Get(), pending);
  };
  std::string pending;
  const std::optional<Response> first = ask(pending);
  if (!first || !answered(*first)) {
    state.SkipWithError("the request is not answered as asked");
    return;
  }
  RoundTripTimes times;
  for (auto _ : state) {
    times.Start();
    const std::optional<Response> response = ask(pending);
    if (!response || response->status != 200 || !response->body.starts_with(body_start)) {
      state.SkipWithError("round trip failed");
      break;
    }
    times.Stop();
  }
  state.SetItemsProcessed(state.iterations());
  times.Report(state);
}

void BM_ApiV1GetFolders100(benchmark::State& state) {
  RunApiClient(
      state, "GET /api?method=get_folders HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      [](const Response& response) {
        return response.status == 200 && JsonListSize(response.body) == ApiBenchServer::kFolders;
      },
      '[');
}

void RunApiV2FolderList(benchmark::State& state, const char* path) {
  RunApiClient(
      state, std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      [](const Response& response) {
        return response.status == 200 && V2FolderCount(response.body) == ApiBenchServer::kFolders;
      },
      '{');
}

void BM_ApiV2GetFolders100(benchmark::State& state) {
  RunApiV2FolderList(state, "/api/v2/folders");
}

void BM_ApiV2GetFoldersActivity100(benchmark::State& state) {
  RunApiV2FolderList(state, "/api/v2/folders/activity");
}

// The client's status record (name, version, paused, ...): the cheapest
// answer, so what is left is the way to the core thread and back.
void BM_ApiV2GetClient(benchmark::State& state) {
  RunApiClient(
      state, "GET /api/v2/client HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      [](const Response& response) {
        return response.status == 200 && response.body.find("\"data\"") != std::string::npos;
      },
      '{');
}

void BM_ApiV3GetClient(benchmark::State& state) {
  EnsureApiToken();
  RunApiClient(
      state,
      "GET /api/v3/client?token=" + std::string(GetApiToken()) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      [](const Response& response) {
        return response.status == 200 && response.body.starts_with("{\"paused\":");
      },
      '{');
}

void BM_HttpServerKeepAlive(benchmark::State& state) {
  ThreadRecord record;
  g_webui_settings.enable = 1;
  Network_Initialize(&record, nullptr);
  uint16_t port = 0;
  {
    NetworkLockGuard lock;
    SetHttpConnectionMaker(HttpRoute::kWebui, MakePing);
    SockAddr address;
    address.SetIPv4(INADDR_LOOPBACK, 0);
    if (HttpListenConnection* listener = CreateListenSocket(address))
      port = static_cast<uint16_t>(listener->GetLocalPort());
  }
  if (port != 0) {
    RunClient(state, port);
  } else {
    state.SkipWithError("listen failed");
  }
  Network_Stop(&record);
  NetworkLockGuard lock;
  SetHttpConnectionMaker(HttpRoute::kWebui, nullptr);
}

// The yardstick: a thread that reads each request whole and writes the
// response, over the same loopback TCP.
void BM_LoopbackSocketEcho(benchmark::State& state) {
  UniqueFd listener(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.Get(), 1) != 0 ||
      getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("listen failed");
    return;
  }
  std::thread server([&] {
    UniqueFd connection(accept(listener.Get(), nullptr, nullptr));
    int on = 1;
    setsockopt(connection.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(connection.Get(), buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        pending.erase(0, end + 4);
        if (send(connection.Get(), kResponse, sizeof kResponse - 1, MSG_NOSIGNAL) <= 0) return;
      }
    }
  });
  RunClient(state, ntohs(address.sin_port));
  // The client's close ends the server thread.
  shutdown(listener.Get(), SHUT_RDWR);
  server.join();
}

// The yardstick first, then what compares with it.
BENCHMARK(BM_LoopbackSocketEcho)->UseRealTime();
BENCHMARK(BM_HttpServerKeepAlive)->UseRealTime();
BENCHMARK(BM_ApiV1GetFolders100)->UseRealTime();
BENCHMARK(BM_ApiV2GetFolders100)->UseRealTime();
BENCHMARK(BM_ApiV2GetFoldersActivity100)->UseRealTime();
BENCHMARK(BM_ApiV2GetClient)->UseRealTime();
BENCHMARK(BM_ApiV3GetClient)->UseRealTime();

}  // namespace
}  // namespace zuza
