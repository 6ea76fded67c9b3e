#pragma once
// The requests of the Google Cloud Storage backend. Google's XML interface
// speaks S3's protocol under HMAC keys, so its requests are the S3 classes,
// sent on a GSConnection: the GSCredentials of the bucket turn them into
// Google's dialect (s3_request.h). The names below say which S3 request
// serves which Google one; the compose request, which S3 lacks, has its own
// class (gs_compose_objects_request.h).
//
// Threads and lifetime as for every S3Request.

#include "cloud_s3/s3_copy_requests.h"
#include "cloud_s3/s3_list_objects_request.h"
#include "cloud_s3/s3_object_requests.h"
#include "cloud_s3/s3_request.h"

namespace zuza {

using GSRequest = S3Request;
using GSResponse = S3Response;

using GSHeadBucketRequest = S3HeadBucketRequest;
using GSHeadBucketResponse = S3HeadBucketResponse;
using GSHeadObjectRequest = S3HeadObjectRequest;
using GSHeadObjectResponse = S3HeadObjectResponse;
using GSGetObjectRequest = S3GetObjectRequest;
using GSGetObjectResponse = S3GetObjectResponse;
using GSPutObjectRequest = S3PutObjectRequest;
using GSPutObjectResponse = S3PutObjectResponse;
using GSDeleteObjectRequest = S3DeleteObjectRequest;
using GSDeleteObjectResponse = S3DeleteObjectResponse;

// Signed with "x-amz-" names; the source named "/bucket/key".
using GSCopyObjectRequest = S3CopyObjectRequest;
using GSCopyObjectResponse = S3CopyObjectResponse;

// Version 1 only: pages by "marker" and "NextMarker".
using GSListObjectsRequest = S3ListObjectsRequest;
using GSListObjectsResponse = S3ListObjectsResponse;

}  // namespace zuza
