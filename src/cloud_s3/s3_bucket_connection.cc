#include "cloud_s3/s3_bucket_connection.h"

#include "cloud/cloud_credentials.h"
#include "cloud/cloud_http_client.h"

namespace zuza {

S3BucketConnection::S3BucketConnection(S3Service service, std::string_view bucket) {
  if (service == S3Service::kGoogleCloudStorage) {
    gs_ = GSConnection::Create(FindGSCredentials(bucket), GetCloudHttpPool());
  } else {
    s3_ = S3Connection::Create(FindS3Credentials(bucket), GetCloudHttpPool());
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
