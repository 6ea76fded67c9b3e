#pragma once
// HttpClientConnection: the outgoing HTTP/1.1 client. One object carries one
// connection (TLS for https URLs) to one server as the top layer of its
// stack: it writes a request, parses the reply and hands the finished
// exchange to a completion callback, once. With keep-alive the connection
// stays open after a clean reply and takes the next request on the same
// stack; without it the stack is closed after the reply.
//
// The idle timeout (net_http_timeout) counts from the request and again from
// each arrival of body bytes; a request with an ExchangeDeadline is also
// failed once that passes, however steadily its reply trickles in.
//
// A reply is untrusted: a status or header line over kMaxLineBytes, a header
// block over kMaxHeaderBytes, a chunk size over eight hex digits or above
// 2^31 and a body over kMaxBodyBytes end the exchange with
// SE_HTTP_CLIENT_ERROR, so what the connection holds stays bounded.
//
// Threads: everything runs on the thread of the connection's thread config
// (the stack below posts there and the timer fires there); the connection
// takes no lock and callers must not touch it from another thread. The
// callback runs on that thread inside the notification that ended the
// exchange.
//
// Ownership: made through a ConnectionPool (the process-wide one for single
// exchanges, the client pool's own for kept connections), whose shared
// pointer releases the stack for teardown.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arena/span_alloc.h"
#include "base/bytevector.h"
#include "http/http_client_response.h"
#include "http/http_request.h"
#include "net/data_pipe.h"

namespace zuza {

class ConnectionPool;
class RunContext;
struct DataPipeThreadConfig;

class HttpClientConnection : public DataPipe {
 public:
  using Callback = std::function<void(HttpClientConnection*)>;
  // Builds the stack under the connection for the request's URL (socket,
  // proxy, TLS for https); none when it cannot be built. Tests put a stand-in
  // stack in its place.
  using StackMaker = std::function<std::unique_ptr<DataPipe>(const parsed_url& url)>;

  static constexpr size_t kMaxLineBytes = 16 * 1024;
  // The header lines after the status line, with their line ends.
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;
  static constexpr uint64_t kMaxChunkSize = uint64_t{1} << 31;
  static constexpr uint64_t kMaxBodyBytes = uint64_t{256} << 20;

  // Where the exchange stands; compared by order.
  enum class Phase : int32_t {
    kNew = 0,
    kConnecting = 1,
    kIdle = 2,
    kAwaitingStatus = 3,
    kHeaders = 4,
    kBody = 5,
    kChunkSize = 6,
    kChunkData = 7,
    kChunkEnd = 8,
    kClosed = 9,
    kFailed = 10,
  };

  // The settings and the service stack come from the run context; the
  // thread config must outlive the connection. stack_maker: null builds
  // the real stack (MakeStack).
  HttpClientConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context, bool keep_alive,
                       const DataPipeThreadConfig& config, StackMaker stack_maker = nullptr);
  ~HttpClientConnection() override;

  // Makes a connection in the pool and sends the request on it; none while
  // the pool is disabled (the callback is then not called).
  static std::shared_ptr<HttpClientConnection> CreateAndSend(ConnectionPool& pool,
                                                             std::shared_ptr<RunContext> run_context,
                                                             HttpRequest request, Callback callback, bool keep_alive,
                                                             const DataPipeThreadConfig& config,
                                                             StackMaker stack_maker = nullptr);

  // The real stack for the URL: a TCP connection by name and, for https, a
  // TLS layer that checks the server against the trust store (ca_file; empty
  // for the system's store) and the URL's host name.
  static std::unique_ptr<DataPipe> MakeStack(const std::shared_ptr<RunContext>& run_context,
                                             const DataPipeThreadConfig& config, const parsed_url& url,
                                             const std::string& ca_file);

  // Starts an exchange on a new or idle connection; on any other the
  // request and the callback are dropped uncalled.
  void SendRequest(HttpRequest request, Callback callback);
  // Ends the connection without a reply: the callback is dropped uncalled.
  void Close();
  // Ends the exchange with the error (text "aborted") and calls the callback.
  void Abort(int32_t error);
  bool IsIdle() const { return phase_ < Phase::kAwaitingStatus; }

  Phase phase() const { return phase_; }
  const HttpRequest& request() const { return request_; }
  HttpClientResponse& response() { return response_; }
  // For servers under a private CA (and the tests' own): set before the
  // first request.
  void set_ca_file(std::string ca_file) { ca_file_ = std::move(ca_file); }

  // DataPipe
  void Abort() override;
  void SetState(DataPipe* from, State state, const DataPipeError& error) override;
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override;
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override;
  void OnTimer() override;
  bool Write(DataPipe* from, ArenaSpan&& span) override;

 private:
  // Received bytes as they came; consumed from the front.
  class Input {
   public:
    void Append(ByteVector bytes);
    uint64_t size() const { return size_; }
    // The position of the first LF among the unread bytes.
    std::optional<uint64_t> FindLf();
    // Copies the first n unread bytes out and consumes them.
    ByteVector Take(uint64_t n);
    // Moves the first n unread bytes (at most all of them) to the back of
    // out, in order, as one piece per received chunk they span.
    void MoveTo(std::vector<ByteVector>& out, uint64_t n);

   private:
    void Consume(uint64_t n);

    std::deque<ByteVector> chunks_;
    uint64_t front_offset_ = 0;  // read offset in the front chunk
    uint64_t size_ = 0;          // unread bytes
    uint64_t scanned_ = 0;       // unread bytes known to hold no LF
  };

  void Log(const char* format, ...) const;
  // Restarts the idle timeout (net_http_timeout) from now.
  void ArmTimer();
  // Sets the timer to whichever falls due first, the idle timeout or the
  // request's overall deadline.
  void ScheduleTimer();
  // When the request's deadline falls due (monotonic µs); none without one.
  std::optional<uint64_t> DeadlineDue() const;
  // The reply is known to hold at least this many bytes: the deadline grants
  // time for them.
  void CountReplyBytes(uint64_t bytes);
  void Connect();
  void WriteRequest();
  // logged: the line as the log shows it (secrets redacted).
  void WriteLine(std::string_view line, std::string_view logged);
  // The next line without its line end, or none while it is incomplete or
  // when a line over the limit has failed the exchange.
  std::optional<std::string> ReadLine();
  bool ParseResponse();
  bool ParseStatus();
  bool ParseHeader();
  bool ParseChunkSize();
  // Whether the body ends at the headers (HEAD, length 0, 204 or 304
  // without a length).
  bool BodylessReply() const;
  void FinishResponse();
  void Fail(const char* reason);
  void CloseStack(const DataPipeError& error);
  void CallCallback();
  void LogReply() const;

  const std::shared_ptr<RunContext> run_context_;
  const DataPipeThreadConfig* const config_;
  const StackMaker stack_maker_;
  Input input_;
  std::vector<ByteVector> decoded_chunks_;
  uint64_t decoded_size_ = 0;
  Utp3::SpanAlloc line_alloc_;
  HttpRequest request_;
  HttpClientResponse response_;
  Phase phase_ = Phase::kNew;
  Callback callback_;
  const bool keep_alive_;
  bool chunked_ = false;
  uint64_t chunk_size_ = 0;
  bool gzip_ = false;
  bool server_close_ = false;
  uint64_t header_bytes_ = 0;
  // The exchange's clock, in monotonic µs: when SendRequest began it, and
  // when the idle timeout falls due (none while it is off).
  uint64_t exchange_start_us_ = 0;
  std::optional<uint64_t> idle_due_us_;
  // The reply's bytes as far as they are known (ExchangeDeadline).
  uint64_t reply_bytes_ = 0;
  // The CA file of https checks; empty for the system's store.
  std::string ca_file_;
};

}  // namespace zuza
