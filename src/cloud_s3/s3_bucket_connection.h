#pragma once
// S3BucketConnection: a connection to one bucket under its service's
// stored credentials, for the code that serves both Amazon S3 and Google
// Cloud Storage with the same requests (folder handles, listings, file
// information). Made per operation and let go after it; requests run on
// the caller's thread through CloudConnection's blocking loop.
//
// Threads: as CloudConnection.

#include <memory>
#include <string_view>

#include "cloud_s3/s3_request.h"

namespace zuza {

// A connection to the bucket under the credentials stored for it now
// (S3Credentials or GSCredentials; FindS3Credentials and FindGSCredentials
// log a bucket they hold none for), over a lease of the cloud HTTP pool:
// the one place where this library's operations look credentials up, once
// for each connection they make.
template <typename Credentials>
std::shared_ptr<CloudConnection<S3Request, Credentials>> MakeBucketConnection(std::string_view bucket);

class S3BucketConnection {
 public:
  // The service's MakeBucketConnection.
  S3BucketConnection(S3Service service, std::string_view bucket);

  // Runs the request to its end: finished, or out of retries.
  void Request(const std::shared_ptr<S3Request>& request) const;

 private:
  std::shared_ptr<S3Connection> s3_;  // exactly one of the two is set
  std::shared_ptr<GSConnection> gs_;
};

// "S3" or "GS", as the backends' log lines name themselves.
std::string_view S3ServiceLogName(S3Service service);

}  // namespace zuza
