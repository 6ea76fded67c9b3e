#pragma once
// The HTTP client over real stacks on loopback: the network thread and the
// core message thread run (TcpStackTest), with a worker pool for the TLS
// layer; a scripted server answers on a plain blocking socket. The client's
// connections live on the core message thread.

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/message_thread.h"
#include "core/run_context.h"
#include "http/http_client_connection.h"
#include "http/http_connection_pool.h"
#include "jobs/worker_pool.h"
#include "net/connection_pool.h"
#include "net/data_pipe_thread_config.h"
#include "net/tcp_stack_fixture.h"
#include "settings/settings_view.h"

namespace zuza::http_client_test {

// Answers requests from a script, one answer per request. Each answer goes
// out whole or byte by byte (each byte its own send), and is followed by
// the server closing the connection or waiting for the next request on it.
class ScriptedServer {
 public:
  enum class Split { kWhole, kBytewise };
  struct Answer {
    std::string reply;
    Split split = Split::kWhole;
    bool close = true;
  };

  explicit ScriptedServer(std::vector<Answer> script)
      : script_(std::move(script)), listener_(PlainListener()), port_(LocalPort(listener_.Get())) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    shutdown(listener_.Get(), SHUT_RDWR);
    thread_.join();
  }

  uint16_t port() const { return port_; }
  // The request heads received so far, and the connections accepted.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
  }

 private:
  void Serve() {
    size_t next = 0;
    while (next < script_.size()) {
      UniqueFd client = AcceptWithin(listener_.Get());
      if (!client) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++accepted_;
      }
      const int on = 1;
      setsockopt(client.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::string in;
      while (next < script_.size()) {
        const size_t end = ReadHead(client.Get(), in);
        if (end == std::string::npos) break;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(in.substr(0, end));
        }
        in.erase(0, end);
        const Answer& answer = script_[next++];
        if (answer.split == Split::kWhole) {
          SendAll(client.Get(), answer.reply);
        } else {
          for (char byte : answer.reply) SendAll(client.Get(), std::string(1, byte));
        }
        if (answer.close) break;
      }
    }
  }

  // Reads until a blank line ends a request head; its end, or npos when
  // the client went away first.
  static size_t ReadHead(int fd, std::string& in) {
    char buffer[4096];
    for (;;) {
      const size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos) return end + 4;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return std::string::npos;
      in.append(buffer, static_cast<size_t>(n));
    }
  }

  const std::vector<Answer> script_;
  UniqueFd listener_;
  const uint16_t port_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  int accepted_ = 0;
  std::thread thread_;
};

// What the callbacks of one test saw, in order; any thread.
class Outcomes {
 public:
  // Notifies under the lock: a waiter may destroy the record as soon as it
  // sees the response.
  void Record(HttpClientResponse response) {
    std::lock_guard<std::mutex> lock(mutex_);
    responses_.push_back(std::move(response));
    changed_.notify_all();
  }
  HttpClientConnection::Callback Recorder() {
    return [this](HttpClientConnection* connection) { Record(connection->response()); };
  }
  // The n-th response (0 first), once it came.
  HttpClientResponse Wait(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kPatience, [&] { return responses_.size() > n; }));
    return responses_.size() > n ? responses_[n] : HttpClientResponse(-1);
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return responses_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HttpClientResponse> responses_;
};

// Runs the function on the pool's thread and waits for it.
inline void RunOnPoolThread(HttpConnectionPool& pool, const std::function<void()>& function) {
  std::promise<void> done;
  pool.thread().Post([&] {
    function();
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
}

class ClientLoopbackTest : public TcpStackTest {
 protected:
  ClientLoopbackTest() {
    workers_ = std::make_shared<WorkerPool>(1);
    GetVavoMessageThread()->AttachWorkerPool(workers_);
    context_->set_worker_pool(workers_);
  }

  void TearDown() override {
    OnCore([this] {
      for (auto& connection : connections_) {
        if (connection->state() < DataPipe::State::kFailed) connection->Close();
      }
      connections_.clear();
    });
    TcpStackTest::TearDown();
  }

  // Sends on a new connection made on the core thread.
  HttpClientConnection* Send(const std::string& url, bool keep_alive, Outcomes& outcomes,
                             const std::string& ca_file = std::string()) {
    HttpClientConnection* made = nullptr;
    OnCore([&] {
      auto connection = ConnectionPool::Instance().MakeConnection<HttpClientConnection>(
          context_, keep_alive, DataPipeThreadConfig::GetDefaultConfig(), nullptr);
      if (!connection) return;
      connection->set_ca_file(ca_file);
      connection->SendRequest(HttpRequest(HttpRequest::kGet, url), outcomes.Recorder());
      made = connection.get();
      connections_.push_back(std::move(connection));
    });
    EXPECT_NE(made, nullptr);
    return made;
  }

  std::shared_ptr<WorkerPool> workers_;
  std::shared_ptr<RunContext> context_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  // Core thread.
  std::vector<std::shared_ptr<HttpClientConnection>> connections_;
};

}  // namespace zuza::http_client_test
