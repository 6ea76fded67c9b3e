#include "cloud_s3/s3_bucket_connection.h"

#include <type_traits>

#include "cloud/cloud_http_client.h"
#include "cloud_s3/s3_credentials.h"

namespace zuza {

template <typename Credentials>
std::shared_ptr<CloudConnection<S3Request, Credentials>> MakeBucketConnection(std::string_view bucket) {
  if constexpr (std::is_same_v<Credentials, S3Credentials>) {
    return S3Connection::Create(FindS3Credentials(bucket), GetCloudHttpPool());
  } else {
    return GSConnection::Create(FindGSCredentials(bucket), GetCloudHttpPool());
  }
}

template std::shared_ptr<S3Connection> MakeBucketConnection<S3Credentials>(std::string_view bucket);
template std::shared_ptr<GSConnection> MakeBucketConnection<GSCredentials>(std::string_view bucket);

S3BucketConnection::S3BucketConnection(S3Service service, std::string_view bucket) {
  if (service == S3Service::kGoogleCloudStorage) {
    gs_ = MakeBucketConnection<GSCredentials>(bucket);
  } else {
    s3_ = MakeBucketConnection<S3Credentials>(bucket);
  }
}

void S3BucketConnection::Request(const std::shared_ptr<S3Request>& request) const {
  if (gs_) {
    gs_->RequestVavo(request);
  } else {
    s3_->RequestVavo(request);
  }
}

std::string_view S3ServiceLogName(S3Service service) {
  return service == S3Service::kGoogleCloudStorage ? "GS" : "S3";
}

}  // namespace zuza
