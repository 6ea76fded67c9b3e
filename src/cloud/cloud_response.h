#pragma once
// CloudResponse: the outcome of one HTTP exchange with a cloud storage
// service, the base of every provider's response record (which adds what it
// parses from the reply). It decides whether the exchange failed and which
// error code a handle reports for it.
//
// A response belongs to the request object that holds it and is read only
// after the request finished; nothing here is locked.

#include <cstdint>

namespace zuza {

class HttpClientResponse;

class CloudResponse {
 public:
  // Before any exchange: no status, so failed.
  CloudResponse() = default;
  // Copies the transport error and the status. A failed exchange is logged
  // at once, unmasked: "CloudResponse error: " with the error's SE_ name,
  // the client's error text and the body as the client log shows bodies
  // (cut short, secrets a refusal quotes taken out, text only); the body of
  // a 2xx answer cut short, the object's bytes, is never shown.
  explicit CloudResponse(const HttpClientResponse& response);
  virtual ~CloudResponse() = default;
  CloudResponse(const CloudResponse&) = default;
  CloudResponse& operator=(const CloudResponse&) = default;

  // The transport error is set, or the status lies outside 200 to 299.
  virtual bool IsFailed() const;
  // 2 (not found) for a 404; otherwise the status ORed with the transport
  // error, so a reply's status and a lost exchange's error both come through.
  int32_t GetErrorCode() const;

  int32_t transportError = 0;  // a VAVO_ERROR code; 0 when a reply came
  int32_t httpStatus = 0;
};

}  // namespace zuza
