#include "http/http_connection_pool.h"

#include <algorithm>

#include "base/exit_status.h"
#include "base/log.h"
#include "core/run_context.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr uint32_t kPoolLogCategory = 0x1;

HttpClientResponse ErrorResponse(VAVO_ERROR error) { return HttpClientResponse(static_cast<int32_t>(error)); }

// The answer a blocked caller waits for. The closure that holds it may be
// dropped unrun (the thread stopped) or with its connection's callback (the
// pool closed it): the caller then reads SE_SHUTTING_DOWN, never a broken
// promise.
class PendingAnswer {
 public:
  PendingAnswer() = default;
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() {
    if (!answered_) promise_.set_value(ErrorResponse(VAVO_ERROR::SE_SHUTTING_DOWN));
  }
  std::future<HttpClientResponse> Future() { return promise_.get_future(); }
  void Answer(HttpClientResponse&& response) {
    if (answered_) return;
    answered_ = true;
    promise_.set_value(std::move(response));
  }

 private:
  std::promise<HttpClientResponse> promise_;
  bool answered_ = false;
};

}  // namespace

HttpConnectionPool::HttpConnectionPool(std::shared_ptr<RunContext> run_context,
                                       HttpClientConnection::StackMaker stack_maker)
    : run_context_(std::move(run_context)),
      stack_maker_(std::move(stack_maker)),
      thread_(std::make_unique<HttpMessageThread>(run_context_)) {
  HttpMessageThread* const thread = thread_.get();
  config_.add_timer = [thread](std::shared_ptr<Timer> timer) { thread->AddTimer(std::move(timer)); };
  config_.completion_queue = [thread] { return thread->completion_tag(); };
  config_.post = [thread](std::function<void()>&& closure) { thread->Post(std::move(closure)); };
  config_.is_running = [thread] { return thread->IsRunning(); };
}

HttpConnectionPool::~HttpConnectionPool() {
  thread_->Post([this] {
    for (const auto& connection : active_) connection->Close();
    for (const Idle& idle : idle_) idle.connection->Close();
    active_.clear();
    idle_.clear();
  });
  thread_->Stop();
  registry_.StopCleanupThread();
  waiting_.clear();
}

std::string HttpConnectionPool::KeyOf(const HttpRequest& request) {
  const parsed_url& url = request.url();
  return url.scheme + "://" + url.host + ":" + std::to_string(url.port);
}

size_t HttpConnectionPool::Cap() const {
  const auto& settings = run_context_ ? run_context_->settings() : nullptr;
  const int32_t workers = settings ? settings->Get<int32_t>(kDiskWorkerPoolSize) : 1;
  return 2 * static_cast<size_t>(std::max(workers, 0));
}

bool HttpConnectionPool::HasSpareCapacity() const { return active_.size() < Cap(); }

void HttpConnectionPool::SendRequest(HttpRequest request, Callback callback, bool post) {
  if (!post) {
    SendRequestInternal(std::move(request), std::move(callback));
    return;
  }
  thread_->Post([this, request = std::move(request), callback = std::move(callback)]() mutable {
    SendRequestInternal(std::move(request), std::move(callback));
  });
}

HttpClientResponse HttpConnectionPool::SendRequest(HttpRequest request) {
  // On the client thread the exchange could never run.
  if (!LOG_ASSERT(!thread_->OnThread())) return ErrorResponse(VAVO_ERROR::SE_HTTP_CLIENT_ERROR);
  if (IsQuitRequested()) return ErrorResponse(VAVO_ERROR::SE_SHUTTING_DOWN);
  auto answer = std::make_shared<PendingAnswer>();
  std::future<HttpClientResponse> result = answer->Future();
  // The closure holds the only reference, so dropping it answers.
  thread_->Post([this, answer = std::move(answer), request = std::move(request)]() mutable {
    if (suspended_) {
      answer->Answer(ErrorResponse(VAVO_ERROR::SE_NET_RESTART));
      return;
    }
    StartExchange(std::move(request), [answer](HttpClientResponse&& response) { answer->Answer(std::move(response)); });
  });
  return result.get();
}

void HttpConnectionPool::SendRequestInternal(HttpRequest request, Callback callback) {
  if (IsQuitRequested()) {
    callback(ErrorResponse(VAVO_ERROR::SE_SHUTTING_DOWN));
    return;
  }
  if (suspended_) {
    callback(ErrorResponse(VAVO_ERROR::SE_NET_RESTART));
    return;
  }
  if (active_.size() >= Cap()) {
    waiting_.push_back(Waiting{std::move(request), std::move(callback)});
    return;
  }
  // Only exchanges sent here start waiting requests when they end.
  StartExchange(std::move(request), [this, callback = std::move(callback)](HttpClientResponse&& response) {
    callback(std::move(response));
    StartWaiting(1);
  });
}

void HttpConnectionPool::StartExchange(HttpRequest request, Callback done) {
  const std::string key = KeyOf(request);
  std::shared_ptr<HttpClientConnection> connection = GetConnection(key);
  // In the list before the send: a stack that cannot even be built ends the
  // exchange inside SendRequest.
  active_.push_back(connection);
  connection->SendRequest(std::move(request), [this, key, done = std::move(done)](HttpClientConnection* ended) {
    OnExchangeDone(ended, key);
    done(std::move(ended->response()));
  });
}

void HttpConnectionPool::OnExchangeDone(HttpClientConnection* connection, const std::string& key) {
  auto it = std::find_if(active_.begin(), active_.end(), [&](const auto& c) { return c.get() == connection; });
  LOG_ASSERT(it != active_.end());
  if (it == active_.end()) return;
  std::shared_ptr<HttpClientConnection> kept = std::move(*it);
  active_.erase(it);
  if (kept->IsIdle()) idle_.push_back(Idle{key, std::move(kept)});
  // Otherwise the last reference goes with the callback's return: the
  // connection's own call is still on the stack, so its release is posted.
  else thread_->Post([kept = std::move(kept)] {});
}

void HttpConnectionPool::StartWaiting(size_t most) {
  for (size_t started = 0; started < most && !waiting_.empty() && active_.size() < Cap(); ++started) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    SendRequestInternal(std::move(next.request), std::move(next.callback));
  }
}

std::shared_ptr<HttpClientConnection> HttpConnectionPool::GetConnection(const std::string& key) {
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (!it->connection->IsIdle()) {
      it = idle_.erase(it);
      continue;
    }
    if (it->key != key) {
      ++it;
      continue;
    }
    std::shared_ptr<HttpClientConnection> connection = std::move(it->connection);
    idle_.erase(it);
    LogMaskedStrict(kPoolLogCategory, "HTTP_pool: reusing conn %p for %s, total %z",
                    static_cast<const void*>(connection.get()), key.c_str(),
                    static_cast<uint64_t>(active_.size() + idle_.size() + 1));
    return connection;
  }
  std::shared_ptr<HttpClientConnection> connection =
      registry_.MakeConnection<HttpClientConnection>(run_context_, true, config_, stack_maker_);
  LogMaskedStrict(kPoolLogCategory, "HTTP_pool: created new conn %p for %s, total %z",
                  static_cast<const void*>(connection.get()), key.c_str(),
                  static_cast<uint64_t>(active_.size() + idle_.size() + 1));
  return connection;
}

void HttpConnectionPool::SuspendForNetworkRestart() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> quiet = done->get_future();
  thread_->Post([this, done] {
    suspended_ = true;
    const std::vector<std::shared_ptr<HttpClientConnection>> aborting = active_;
    for (const auto& connection : aborting) connection->Abort(static_cast<int32_t>(VAVO_ERROR::SE_NET_RESTART));
    LOG_ASSERT(active_.empty());
    for (const Idle& idle : idle_) idle.connection->Close();
    idle_.clear();
    thread_->Post([this, done] { WaitCleanup(done); });
  });
  quiet.wait();
}

void HttpConnectionPool::WaitCleanup(std::shared_ptr<std::promise<void>> done) {
  if (registry_.CheckAllReleased()) {
    done->set_value();
    return;
  }
  thread_->Post([this, done] { WaitCleanup(done); });
}

void HttpConnectionPool::Resume() {
  thread_->Post([this] {
    suspended_ = false;
    StartWaiting(waiting_.size());
  });
}

}  // namespace zuza
