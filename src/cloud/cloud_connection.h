#pragma once
// CloudConnection: sends request objects of one cloud provider over the
// daemon's HTTP client and retries transient failures with exponential
// back-off. It holds a copy of one set of credentials and a lease of the
// HTTP client (cloud_http_client.h), keeps nothing between requests and so
// serves any number of them, one after another or at once.
//
// The request contract (the provider's request base has these, virtual):
//   void BuildHttpRequest(HttpRequest& out, const Credentials& credentials)
//     fills one complete, freshly signed attempt; called before every send.
//   bool TakeResponse(HttpClientResponse& response)
//     keeps what the reply says in the request's own response (also when
//     the exchange failed); false when the same request must go again at
//     once (a listing's next page). It may mark the reply for a retry
//     (SetRequestRestart, or an error code of its own): the synchronous loop
//     judges the reply after it.
//   void ResetResponse()
//     forgets what earlier rounds gathered, before a retry.
//
// Every exchange has an overall deadline (kCloudExchangeDeadline) beside the
// HTTP client's idle timeout: an answer that trickles in fails with a
// transport error, as a reset one does, and is retried the same way.
//
// A failed exchange is retried while IsHttpRetryable holds, at most ten
// times (eleven sends), after 1, 2, 4, 8 and then 16 seconds, each retry
// logged under mask 1 as "CC[%p]: request failed, code = %d, error = %d,
// retrying (%d)". The service's failure is never reported here: the request
// ends with its last response, which the caller judges. A request that ends
// refused is noted, by its method and path, among the store's refusals
// (files/store_refusals.h), where the texts a user sees name it. A request
// of a store whose credentials were never set goes once: no retry mends
// that, and minutes of back-off per request would only keep the folder
// indexing with no word of why; its next scan asks again.
//
// The credential record names its store: StoreNameOf(credentials) and
// HasCloudKey(credentials) are found beside the record's type.
//
// Threads: neither form may run on the HTTP client's thread, since both wait
// for it. RequestVavo blocks its caller for the exchanges and the back-off.
// RequestAsync builds, sends, retries and completes on the HTTP client's
// thread, holding the connection until the request is finished; the request
// is touched only there until the future is ready. Its requests must finish
// on their first answer (TakeResponse true).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "files/store_refusals.h"
#include "http/http_client_response.h"
#include "http/http_connection_pool.h"
#include "http/http_request.h"
#include "platform/timer_list.h"
#include "platform/vavo_error.h"

namespace zuza {

// The back-off: ten retries, 1000 ms doubling up to 16000 ms.
inline constexpr int32_t kCloudMaxRetries = 10;
inline constexpr uint32_t kCloudRetryBaseMs = 1000;
inline constexpr uint32_t kCloudRetryMaxMs = 16000;
// 30 s, and a second for every 16 KiB the request and its answer carry.
inline constexpr ExchangeDeadline kCloudExchangeDeadline{30, 16 * 1024};

// The wait before retry number `retry` (0 first): min(16000, 1000 * 2^retry).
uint32_t CloudRetryDelayMs(int32_t retry);
// Whether a reply with this status and transport error is sent again.
bool ShouldRetryCloudRequest(const HttpClientResponse& response);
void LogCloudRetry(const void* connection, const HttpClientResponse& response, int32_t counter);
// The synchronous loop's back-off; SleepMs unless a test put a seam in its
// place. Set it while no request runs; an empty function restores SleepMs.
using CloudRetrySleep = std::function<void(uint32_t milliseconds)>;
void SetCloudRetrySleep(CloudRetrySleep sleep);
void SleepBeforeCloudRetry(uint32_t milliseconds);
// The request as a refusal names it: "PUT /bkt/f/a.txt", the method and
// the URL's path, no query.
std::string RequestLineOf(const HttpRequest& request);
// Notes the final response of the request among the store's refusals when
// the store answered it with a failure status other than 404 (a missing
// object is no refusal), or when it went unsigned and got no answer (the
// shutdown's cutting it short aside).
void NoteWhenRefused(const CloudStoreName& store, bool was_signed, std::string_view request_line,
                     const HttpClientResponse& response);

template <typename Request, typename Credentials>
class CloudConnection : public std::enable_shared_from_this<CloudConnection<Request, Credentials>> {
 public:
  // pool: a lease of the HTTP client (GetCloudHttpPool), never an owning
  // reference: an asynchronous request lets the connection go on the
  // client's thread, where the pool must not end. Null answers every request
  // with SE_SHUTTING_DOWN without sending.
  static std::shared_ptr<CloudConnection> Create(Credentials credentials, std::shared_ptr<HttpConnectionPool> pool) {
    return std::shared_ptr<CloudConnection>(new CloudConnection(std::move(credentials), std::move(pool)));
  }
  virtual ~CloudConnection() = default;
  CloudConnection(const CloudConnection&) = delete;
  CloudConnection& operator=(const CloudConnection&) = delete;

  // The synchronous send loop; returns the request, finished or out of
  // retries.
  std::shared_ptr<Request> RequestVavo(std::shared_ptr<Request> request) {
    int32_t retry = 0;
    for (;;) {
      HttpRequest http;
      request->BuildHttpRequest(http, credentials_);
      http.SetDeadline(kCloudExchangeDeadline);
      const std::string asked = RequestLineOf(http);
      HttpClientResponse response =
          pool_ ? pool_->SendRequest(std::move(http)) : HttpClientResponse(kShuttingDown);
      if (!request->TakeResponse(response)) continue;
      if (!ShouldRetryCloudRequest(response) || retry == kCloudMaxRetries || !HasCloudKey(credentials_)) {
        NoteWhenRefused(StoreNameOf(credentials_), HasCloudKey(credentials_), asked, response);
        return request;
      }
      LogCloudRetry(this, response, retry);
      SleepBeforeCloudRetry(CloudRetryDelayMs(retry));
      request->ResetResponse();
      ++retry;
    }
  }

  // Starts the request on the HTTP client's thread; the future gets the
  // same request once it is finished (never a broken promise: an exchange
  // the client drops unanswered finishes it with SE_SHUTTING_DOWN).
  template <typename Concrete>
  std::future<std::shared_ptr<Concrete>> RequestAsync(std::shared_ptr<Concrete> request) {
    auto attempt = std::make_shared<AsyncAttempt<Concrete>>(this->shared_from_this(), std::move(request));
    std::future<std::shared_ptr<Concrete>> result = attempt->promise.get_future();
    if (!pool_) {
      HttpClientResponse response(kShuttingDown);
      attempt->Finish(response);
      return result;
    }
    // The timer's callback holds the attempt, and the attempt its timer,
    // until the request is finished; the thread's list holds it weakly.
    attempt->timer = std::make_shared<Timer>();
    attempt->timer->InitWithCallback([attempt] { attempt->Send(); }, 0, 0);
    HttpMessageThread& thread = pool_->thread();
    thread.Post([&thread, timer = attempt->timer] { thread.AddTimer(timer); });
    return result;
  }

 private:
  static constexpr int32_t kShuttingDown = static_cast<int32_t>(VAVO_ERROR::SE_SHUTTING_DOWN);

  CloudConnection(Credentials credentials, std::shared_ptr<HttpConnectionPool> pool)
      : credentials_(std::move(credentials)), pool_(std::move(pool)) {}

  // One asynchronous request: everything but its creation runs on the HTTP
  // client's thread. Dropped unfinished (the client went away with its
  // timer or its completion), it finishes the request with SE_SHUTTING_DOWN,
  // so the future never reports a broken promise.
  template <typename Concrete>
  struct AsyncAttempt : std::enable_shared_from_this<AsyncAttempt<Concrete>> {
    AsyncAttempt(std::shared_ptr<CloudConnection> connection, std::shared_ptr<Concrete> request)
        : connection(std::move(connection)), request(std::move(request)) {}
    ~AsyncAttempt() {
      if (finished) return;
      HttpClientResponse dropped(kShuttingDown);
      Finish(dropped);
    }
    AsyncAttempt(const AsyncAttempt&) = delete;
    AsyncAttempt& operator=(const AsyncAttempt&) = delete;

    // The timer is due.
    void Send() {
      HttpConnectionPool& pool = *connection->pool_;
      if (!pool.HasSpareCapacity()) {
        timer->Rearm(0);
        return;
      }
      if (counter != 0) request->ResetResponse();
      ++counter;
      HttpRequest http;
      request->BuildHttpRequest(http, connection->credentials_);
      http.SetDeadline(kCloudExchangeDeadline);
      asked = RequestLineOf(http);
      // Only the client holds the completion: dropped unanswered, it lets
      // the attempt go. It may run inside this call (the client answers at
      // once while quitting).
      pool.SendRequest(
          std::move(http),
          [completion = std::make_shared<Completion>(this->shared_from_this())](HttpClientResponse&& response) {
            completion->Run(response);
          },
          false);
    }

    void OnResponse(HttpClientResponse& response) {
      if (ShouldRetryCloudRequest(response) && counter <= kCloudMaxRetries && HasCloudKey(connection->credentials_)) {
        LogCloudRetry(connection.get(), response, counter);
        timer->Rearm(uint64_t{CloudRetryDelayMs(counter - 1)} * 1000);
        return;
      }
      Finish(response);
      // The timer's callback holds this attempt: both go from the thread's
      // queue, outside the timer's own call, which may be running now.
      connection->pool_->thread().Post([timer = std::move(timer)] {});
    }

    void Finish(HttpClientResponse& response) {
      finished = true;
      const bool done = request->TakeResponse(response);
      NoteWhenRefused(StoreNameOf(connection->credentials_), HasCloudKey(connection->credentials_), asked,
                      response);
      // Asynchronous requests finish on their first answer.
      FATAL_ASSERT(done);
      promise.set_value(request);
    }

    // Answers the attempt once with the reply; dropped unanswered, it ends
    // the timer, whose callback holds the attempt.
    struct Completion {
      explicit Completion(std::shared_ptr<AsyncAttempt> attempt) : attempt(std::move(attempt)) {}
      ~Completion() {
        if (attempt) attempt->timer.reset();
      }
      Completion(const Completion&) = delete;
      Completion& operator=(const Completion&) = delete;
      void Run(HttpClientResponse& response) {
        const std::shared_ptr<AsyncAttempt> answered = std::move(attempt);
        answered->OnResponse(response);
      }
      std::shared_ptr<AsyncAttempt> attempt;
    };

    const std::shared_ptr<CloudConnection> connection;
    const std::shared_ptr<Concrete> request;
    std::promise<std::shared_ptr<Concrete>> promise;
    std::shared_ptr<Timer> timer;
    std::string asked;  // the last attempt's RequestLineOf
    int32_t counter = 0;
    bool finished = false;
  };

  const Credentials credentials_;
  const std::shared_ptr<HttpConnectionPool> pool_;
};

}  // namespace zuza
