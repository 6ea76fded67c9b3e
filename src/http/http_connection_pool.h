#pragma once
// HttpConnectionPool: the pooled outgoing HTTP traffic, on a thread of its
// own (HttpMessageThread). It keeps kept-alive connections per server
// (scheme, host and port) and reuses them, caps the exchanges in flight at
// twice `disk_worker_pool_size` and queues the requests beyond the cap,
// answers at once with SE_SHUTTING_DOWN while the process quits and with
// SE_NET_RESTART while the network restarts, and tears its connections down
// around a network restart and at its destruction.
//
// Threads: the lists, the suspended flag and every pooled connection belong
// to the HTTP client thread. SendRequest with post, the blocking
// SendRequest, SuspendForNetworkRestart, Resume and the destructor may be
// called from other threads (the blocking ones never from the client
// thread: they would wait for ever); SendRequest without post and
// HasSpareCapacity only on the client thread.

#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/http_client_connection.h"
#include "http/http_client_response.h"
#include "http/http_message_thread.h"
#include "http/http_request.h"
#include "net/connection_pool.h"
#include "net/data_pipe_thread_config.h"

namespace zuza {

class RunContext;

class HttpConnectionPool {
 public:
  using Callback = std::function<void(HttpClientResponse&&)>;

  // stack_maker: null builds real stacks; tests put stand-ins in their place.
  explicit HttpConnectionPool(std::shared_ptr<RunContext> run_context,
                              HttpClientConnection::StackMaker stack_maker = nullptr);
  // Closes every connection (their callbacks are dropped, waiting requests
  // too), stops the thread and tears the stacks down. A caller still blocked
  // in the blocking SendRequest gets SE_SHUTTING_DOWN. Never on the client
  // thread, which it joins.
  ~HttpConnectionPool();
  HttpConnectionPool(const HttpConnectionPool&) = delete;
  HttpConnectionPool& operator=(const HttpConnectionPool&) = delete;

  // post: from any thread, through the client thread's queue; false: on
  // the client thread, at once. The callback runs on the client thread.
  void SendRequest(HttpRequest request, Callback callback, bool post);
  // Blocks until the exchange ends; never on the client thread. Not held
  // back by the cap, though it counts as in flight for others. An exchange
  // dropped unanswered (the pool going away) reads as SE_SHUTTING_DOWN.
  HttpClientResponse SendRequest(HttpRequest request);
  // Client thread: fewer exchanges in flight than the cap.
  bool HasSpareCapacity() const;

  // Aborts the exchanges in flight (SE_NET_RESTART), closes the idle
  // connections and returns once their stacks are torn down; until Resume,
  // requests are answered with SE_NET_RESTART. Never on the client thread.
  void SuspendForNetworkRestart();
  // Ends the suspension and starts waiting requests up to the cap.
  void Resume();

  HttpMessageThread& thread() { return *thread_; }
  // The server a request goes to: scheme, host and port.
  static std::string KeyOf(const HttpRequest& request);

 private:
  struct Idle {
    std::string key;
    std::shared_ptr<HttpClientConnection> connection;
  };
  struct Waiting {
    HttpRequest request;
    Callback callback;
  };

  // Client thread from here on.
  void SendRequestInternal(HttpRequest request, Callback callback);
  // Sends on a pooled connection; done gets the response when it ends.
  void StartExchange(HttpRequest request, Callback done);
  std::shared_ptr<HttpClientConnection> GetConnection(const std::string& key);
  void OnExchangeDone(HttpClientConnection* connection, const std::string& key);
  // Sends up to most waiting requests, first in first out, while the cap
  // allows: one after each completion, as many as fit on resuming.
  void StartWaiting(size_t most);
  size_t Cap() const;
  void WaitCleanup(std::shared_ptr<std::promise<void>> done);

  const std::shared_ptr<RunContext> run_context_;
  const HttpClientConnection::StackMaker stack_maker_;
  // The registry of the pool's connections; always enabled. Declared before
  // the thread so that the thread (whose config the stacks use) goes first.
  ConnectionPool registry_;
  std::unique_ptr<HttpMessageThread> thread_;
  DataPipeThreadConfig config_;
  std::list<Idle> idle_;
  std::vector<std::shared_ptr<HttpClientConnection>> active_;
  std::list<Waiting> waiting_;
  bool suspended_ = false;
};

}  // namespace zuza
