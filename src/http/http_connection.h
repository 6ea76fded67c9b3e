#pragma once
// HttpConnection: one accepted connection of the built-in web server, server
// side. It reads one HTTP/1.1 request (request line, headers, a body of
// "Content-Length" bytes, a multipart form body split into parameters),
// hands it to the request handler of its concrete class and writes the
// response. After the response a kept-alive socket moves to a fresh routing
// connection (ReverseHTTPConnection), so every request is routed anew; the
// object that answered is then closed and deleted by the socket layer.
//
// With HTTPS the connection owns the HTTPS handler: bytes from the socket are
// decrypted into the read queue, and everything written is encrypted first.
//
// Credentials from an address that has just offered wrong ones wait for
// their check (CredentialThrottle) without holding the network thread.
//
// What a client can make the server hold is bounded from the accepted socket
// on: a request head of at most kMaxHeadBytes and kMaxHeaderLines lines, a
// body of at most kMaxBodyBytes given by one decimal "Content-Length:", no
// "Transfer-Encoding:". A breach is answered with a 400 and
// "Connection: close", then the socket closes. Reading stops while the read
// queue holds kMaxHeadBytes, so it stays within that plus one receive chunk
// (a body leaves it as it arrives). A head not finished kHeadTimeoutMs after
// its first byte, a body silent that long or not finished by its deadline
// (kHeadTimeoutMs after the head, plus a second for every
// kMinBodyBytesPerSecond it declares), and a kept-alive socket idle
// kIdleTimeoutMs without a request (not while an answer is pending) are
// closed; none of these deadlines moves as bytes trickle in. The slots
// accepted sockets hold, and the share of parked long polls, are those of
// http/server_connection_slots.h. A client whose earlier answers, still
// queued, pass kMaxUnreadOutputBytes when its next request comes is closed.
// A request refused for its content is read to its end before the answer,
// so that none of its bytes is taken for the next request.
//
// Threads: network thread, or any thread holding the network lock (a
// handler that answers later writes its reply from the core thread that
// way). After HandOverForNextRequest has moved the socket the object is
// closing and touches nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "encryption/encrypt_handler_return_pipe.h"
#include "http/webui_guid.h"
#include "net/tcp_socket.h"

namespace zuza {

class EncryptHandler;

inline constexpr size_t kMaxHeadBytes = 64 * 1024;
inline constexpr size_t kMaxHeaderLines = 100;
inline constexpr int64_t kMaxBodyBytes = 1024 * 1024;
inline constexpr uint64_t kHeadTimeoutMs = 30 * 1000;
inline constexpr uint64_t kIdleTimeoutMs = 120 * 1000;
inline constexpr size_t kMaxServerConnections = 128;
// The slowest a declared body may arrive: 16 KiB/s gives the largest body
// 64 s beyond the head's deadline, ample for a slow link, while a client
// that trickles a byte now and then loses its slot within that bound.
inline constexpr int64_t kMinBodyBytesPerSecond = 16 * 1024;
// Every answer is written whole, the largest (a folder's listing, a page,
// the recent log lines) well under this, and the kernel takes a few MiB
// more into its socket buffers: a client that has left this much queued
// beyond them when it asks again is not reading, and what it made us queue
// is dropped. Answers to requests sent together count alike (browsers and
// the usual API clients do not pipeline).
inline constexpr size_t kMaxUnreadOutputBytes = 4 * 1024 * 1024;

// A name a script may be called by ([A-Za-z_$][A-Za-z0-9_$.]*, 1 to 64
// bytes); anything else is never reflected into a reply.
bool IsCallbackName(std::string_view name);

class HttpConnection : public TcpSocket, public EncryptHandlerReturnPipe {
 public:
  enum class Method : uint8_t { kGet, kHead, kOptions, kDelete, kPost, kPut, kPatch };

  enum class ReadState : uint16_t {
    kStart = 0,        // waiting for a request line
    kRequestLine = 1,  // waiting for a request line
    kHeaders = 2,
    kBody = 3,
    kAnswerPending = 4,  // the handler answers later; incoming data waits
    kFailed = 5,         // the socket failed: OnSocketError, then closed
  };

  explicit HttpConnection(const SockAddr& remote);
  ~HttpConnection() override;

  const char* GetClassName() const override { return "HttpConnection"; }
  void set_error(int code, const char* text) override;
  // The timers of the request in progress.
  void Poll() override;
  // Also while an answer is held back for the credential check, which Poll
  // lets go once its time has come.
  bool NeedsPromptVisit() const override;
  // Through the HTTPS handler when there is one.
  bool Write(const void* bytes, size_t length) override;
  void QueueOwnedBuffer(std::vector<uint8_t> buffer) override;
  ssize_t ReadSome(size_t maximum) override;

  // The HTTPS handler's output.
  void SendToPeer(std::span<const uint8_t> bytes) override;
  void DeliverPlain(std::span<const uint8_t> bytes) override;
  void TakeError() override;

  // Basic credentials against the web UI's login and password; the auth
  // state (1 authorised). Each result is told to CredentialThrottle, which
  // logs wrong ones and delays the address's next check.
  virtual int CheckAuthorization();
  // Answers the parsed request: with a response and HandOverForNextRequest,
  // or by setting kAnswerPending and answering later under the network lock.
  virtual void HandleRequest() = 0;
  virtual void OnSocketError(int /*code*/) {}

  // The status line and headers; content_type null is "text/html", an empty
  // etag still gives its line. A response without keep-alive closes the
  // connection after it.
  void SendResponseHeaders(int64_t content_length, int status, const char* content_type,
                           const char* content_encoding, bool no_cache, bool keep_alive, const char* etag,
                           bool ask_credentials);
  // 400 "invalid request" on a kept-alive connection, or 200 with
  // "<callback>('invalid request')" when the query names a script callback;
  // then the hand-over.
  void SendInvalidRequest();
  // One line for the next response's headers, cut at its first NUL, CR or LF.
  void AddResponseHeaderLine(std::string_view text);
  // Called after every response: a kept-alive socket goes to a new routing
  // connection, otherwise it closes once its output is sent.
  void HandOverForNextRequest();

  // The request.
  ReadState read_state() const { return read_state_; }
  void set_read_state(ReadState state) { read_state_ = state; }
  Method method() const { return method_; }
  const std::string& target() const { return target_; }
  int auth_state() const { return auth_state_; }
  void set_auth_state(int state) { auth_state_ = state; }
  const std::string& authorization() const { return authorization_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& content_type() const { return content_type_; }
  const std::optional<std::string>& boundary() const { return boundary_; }
  std::span<const uint8_t> body() const { return body_; }
  // The query's parameters and the multipart form fields in one
  // dictionary: a repeated name holds a list, values end at a NUL.
  const BencodedDict& params() const { return params_; }
  // The multipart form fields alone, in body order, each value whole.
  struct MultipartField {
    std::string name;
    std::string value;
  };
  const std::vector<MultipartField>& multipart_fields() const { return multipart_fields_; }
  const std::optional<std::string>& user_agent() const { return user_agent_; }
  // The Host header's value, as sent.
  const std::optional<std::string>& host() const { return host_; }
  const WebUIGuid& session_id() const { return session_id_; }
  WebUIGuid& mutable_session_id() { return session_id_; }
  const std::string& cookie_name() const { return cookie_name_; }
  bool close_after_response() const { return close_after_response_; }
  void set_close_after_response(bool close) { close_after_response_ = close; }
  // The next response carries "Set-Cookie" with the session id.
  void ScheduleCookie() { send_cookie_ = true; }
  bool cookie_scheduled() const { return send_cookie_; }
  bool encrypted() const { return encrypt_handler_ != nullptr; }

  // Moves the socket with its buffered and pending bytes, the HTTPS handler,
  // the timers and the connection count from the source, which is left
  // closing.
  void TakeOverConnection(HttpConnection& source);

  // Accepted sockets being served (parked long polls apart), over all
  // hand-overs (network lock).
  static size_t ServerConnectionCount();
  // Holds a slot for this connection's socket until it is closed for good.
  void CountAsServerConnection();

  // A request parked until events come (the web UI's and the API's long
  // polls): its slot moves to the long-poll share, where the oldest polls
  // beyond the share are closed, and back when it stops. Network lock.
  void SetLongPoll(bool parked);
  bool long_poll() const { return long_poll_; }
  // No request in progress: waiting for the next one, or only draining an
  // answer. Such a connection is closed first to make room.
  bool WaitingForRequest() const;
  // The order in which connections began to wait (idle or parked); the
  // smallest has waited longest.
  uint64_t standing_serial() const { return standing_serial_; }
  // Fails the socket, so that the network thread closes it and a parked
  // poll leaves its waiting list (OnSocketError).
  void CloseToMakeRoom();

 protected:
  bool OnData() override;
  void OnReceived(size_t count) override;
  size_t ReadRoom() const override;

  virtual bool OnReadable();
  // The read state a socket failure leads to.
  virtual ReadState FailedReadState() const { return ReadState::kFailed; }

  // The next line of the request head (CR LF or LF removed). Nothing while
  // no line is complete; when the head would pass kMaxHeadBytes, nothing,
  // the request refused and *limit_breached (where given) set.
  std::optional<std::string> ReadHeadLine(bool* limit_breached = nullptr);
  // The answer to a breach of the limits: 400, "Connection: close", closed.
  void RefuseRequest();
  // Closes a client whose earlier answers it has left unread pass
  // kMaxUnreadOutputBytes; true then. Called as its next request comes.
  bool CloseIfAnswersUnread();
  void set_encrypt_handler(std::unique_ptr<EncryptHandler> handler);
  EncryptHandler* encrypt_handler() const { return encrypt_handler_.get(); }
  // Fails the socket when the handler has failed; false then.
  bool CheckEncryptHandler();

 private:
  enum class HeaderVerdict { kAccepted, kRefused, kLimitBreached };

  bool ParseRequestLine(std::string_view line);
  HeaderVerdict ParseHeaderLine(std::string_view line);
  // A refused request's header: only its length counts, to skip its body.
  HeaderVerdict CheckRefusedHeaderLine(std::string_view line);
  HeaderVerdict ParseAuthorization(std::string_view value, std::string_view line);
  HeaderVerdict ParseContentLength(std::string_view value);
  void ParseContentType(std::string_view value);
  bool ReadHeaders();
  void ReadBody();
  // Moves what the body still lacks from the read queue.
  void TakeBodyBytes();
  void ProcessBody();
  void SplitMultipart();
  // Runs the handler; true when the next request is to be read at once.
  bool RunHandler();
  // Credentials of an address that offered wrong ones, or that come past
  // the global budget, wait in kAnswerPending until CredentialThrottle lets
  // them be checked: the answer to a right password comes no sooner than to
  // a wrong one. True when the request waits (or was refused for too many
  // waiting).
  bool HoldCredentials();
  // Poll's part: runs the held request once its check may run.
  void CheckHeldCredentials(uint64_t now);
  std::string SessionCookieLine() const;
  void WriteInvalidRequest(bool keep_alive);
  void CloseForTimeout();
  // Starts the wait for the next request.
  void MarkIdle();

  ReadState read_state_ = ReadState::kStart;
  Method method_ = Method::kGet;
  std::string target_;
  int auth_state_ = 0;
  std::string authorization_;
  std::string user_;
  std::string password_;
  std::string content_type_;
  std::optional<std::string> boundary_;
  int64_t content_remaining_ = 0;
  bool content_length_seen_ = false;
  std::vector<uint8_t> body_;
  BencodedDict params_;
  std::vector<MultipartField> multipart_fields_;
  std::optional<std::string> user_agent_;
  std::optional<std::string> host_;
  WebUIGuid session_id_;
  std::string cookie_name_;
  bool send_cookie_ = false;
  bool close_after_response_ = false;
  std::string extra_headers_;
  std::unique_ptr<EncryptHandler> encrypt_handler_;

  // Head accounting of the request being read.
  size_t head_bytes_ = 0;
  size_t header_lines_ = 0;
  // Monotonic ms; 0: no head in progress.
  uint64_t head_started_ms_ = 0;
  uint64_t last_receive_ms_ = 0;
  uint64_t body_deadline_ms_ = 0;
  uint64_t idle_since_ms_ = 0;
  uint64_t standing_serial_ = 0;
  bool counted_ = false;
  bool long_poll_ = false;
  // The request is answered as invalid once all of it has been read, so
  // that none of its bytes is taken for the next request.
  bool refused_ = false;
  // Waiting for the credential check (HoldCredentials), and the read state
  // to go back to then.
  bool credentials_held_ = false;
  ReadState held_read_state_ = ReadState::kStart;
  // The turn the global budget gave the request as it came.
  uint64_t credentials_budget_ms_ = 0;
};

}  // namespace zuza
