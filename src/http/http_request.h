#pragma once
// HttpRequest: one outgoing HTTP request (method, URL, header lines, form
// fields, body). A plain value that owns its texts and buffers; it is moved,
// never shared, from the caller to a client connection or the client pool's
// queue, so one thread holds it at a time.
//
// The header lines are kept as complete "Name: value" texts in the order in
// which they go on the wire: "Host" first, "Authorization" when the URL
// carries credentials, then whatever the caller sets. The client connection
// adds "User-Agent", "Accept-Encoding" (unless the request takes the bytes as
// stored) and "Connection" after them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "codec/parsed_url.h"
#include "core/content_types.h"

namespace zuza {

// "Not given" for either end of a byte range.
inline constexpr uint64_t kNoRangeByte = ~uint64_t{0};

// "bytes=first-last", "bytes=first-" without a last byte, empty without a
// first byte. The last byte is inclusive.
std::string FormatByteRange(uint64_t first, uint64_t last);

// How long one exchange may take as a whole, beside the client's idle
// timeout (which each arrival of reply bytes restarts, so alone it lets a
// reply that trickles in hold its caller for ever): the floor, plus a
// second for every min_bytes_per_second bytes of the request's body and of
// the reply as far as it is known (its announced length, its chunks, or
// what came of a reply read to the end of the connection).
struct ExchangeDeadline {
  uint32_t floor_seconds = 0;
  uint64_t min_bytes_per_second = 1;  // 0 counts as 1
};

class HttpRequest {
 public:
  // The method codes callers pass; any other code is sent as "UNKNOWN".
  enum Method : int32_t {
    kGet = 0,
    kHead = 1,
    kPost = 2,
    kPut = 3,
    kList = 4,
    kDelete = 5,
  };

  HttpRequest() = default;
  // An invalid URL still makes a request; the connection never sends it.
  HttpRequest(int32_t method, std::string_view url);

  const char* GetMethodName() const;
  int32_t method() const { return method_; }
  const parsed_url& url() const { return url_; }
  const std::vector<std::string>& header_lines() const { return header_lines_; }
  const ByteVector& body() const { return body_; }

  // Removes every line that begins with exactly "name: " (case included),
  // then appends "name: value": setting a header again moves it to the end.
  void SetHeader(std::string_view name, std::string_view value);
  // Sets the body with its "Content-Length" and, for a kind other than
  // none, its "Content-Type". Empty bytes on a request without a body change
  // nothing; replacing a body by an empty one is a programming error.
  void SetBody(ByteVector bytes, HttpContentKind kind);
  // A JSON text.
  void SetBody(std::string_view json);
  // first and last as for FormatByteRange; without a first byte the request
  // ends up without a range.
  void SetRange(uint64_t first, uint64_t last);
  // Percent-encodes both. POST: a form field, the body rebuilt from all
  // fields in name order. Other methods: a query parameter of the URL.
  void AddParam(std::string_view name, std::string_view value);
  void AddParam(std::string_view name, const ByteVector& value);
  // A query parameter of the URL whatever the method, percent-encoding name
  // and value when asked: a parameter of the same (encoded) name keeps its
  // place and takes the value, else it is appended. An empty name sets
  // nothing; an empty value is sent as "name=".
  void SetQueryParam(std::string_view name, std::string_view value, bool encode);

  // Off: no "Accept-Encoding: gzip" goes out and a reply's body is kept as
  // it came even when it says it is gzip-encoded, so a caller that signs or
  // hashes what a server stores gets those bytes. On by default.
  void SetAcceptGzip(bool accept) { accept_gzip_ = accept; }
  bool accepts_gzip() const { return accept_gzip_; }

  // None by default: the exchange is bounded by the idle timeout alone.
  void SetDeadline(ExchangeDeadline deadline) { deadline_ = deadline; }
  const std::optional<ExchangeDeadline>& deadline() const { return deadline_; }

 private:
  parsed_url url_;
  int32_t method_ = kGet;
  std::vector<std::string> header_lines_;
  std::map<std::string, std::string> form_fields_;
  ByteVector body_;
  bool accept_gzip_ = true;
  std::optional<ExchangeDeadline> deadline_;
};

}  // namespace zuza
