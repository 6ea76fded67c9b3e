#pragma once
// S3 file handles against the S3 stand-in: the bucket's credentials stored,
// the requests sent since the last look, and the pending-upload entries the
// test's paths leave behind forgotten at the end (the table is the
// process's).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cloud/cloud_credentials.h"
#include "cloud_s3/s3_credentials.h"
#include "files/vavo_handle.h"
#include "s3_exchange_fixture.h"

namespace zuza::s3_test {

inline const OpenOptions kOptions;

// The requests' methods and paths, "METHOD /bkt/key" with the names of their
// query pairs after "?" (upload ids differ from run to run).
inline std::vector<std::string> RequestLines(const std::vector<StandInRequest>& requests) {
  std::vector<std::string> lines;
  for (const StandInRequest& request : requests) {
    std::string line = request.method + " " + request.path;
    for (size_t i = 0; i < request.query.size(); ++i) line += (i ? "&" : "?") + request.query[i].first;
    lines.push_back(line);
  }
  return lines;
}

// size bytes that differ from offset to offset.
inline std::string Pattern(uint64_t size, char seed = 0) {
  std::string bytes(size, '\0');
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 4099);
  return bytes;
}
inline std::span<const uint8_t> Span(const std::string& bytes, uint64_t offset = 0,
                                     uint64_t length = UINT64_MAX) {
  const uint64_t count = std::min<uint64_t>(length, bytes.size() - offset);
  return {reinterpret_cast<const uint8_t*>(bytes.data()) + offset, count};
}

class S3FileHandleTest : public S3ExchangeTest {
 protected:
  void SetUp() override {
    S3ExchangeTest::SetUp();
    SetS3Credentials(Credentials());
  }
  void TearDown() override {
    for (const std::string& path : paths_) {
      const std::string id = GetPendingUploadId(path);
      if (!id.empty()) RemovePendingUpload(id);
    }
    RemoveS3CredentialsExcept({});
    S3ExchangeTest::TearDown();
  }

  // The handle path of a key of the stand-in's bucket.
  std::string Path(const std::string& key) {
    const std::string path = "cloud://s3/acct/bkt/" + key;
    paths_.insert(path);
    return path;
  }

  // The requests since the last call.
  std::vector<StandInRequest> Sent() {
    std::vector<StandInRequest> all = stand_in_.frame().requests();
    std::vector<StandInRequest> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }
  std::vector<std::string> SentLines() { return RequestLines(Sent()); }

 private:
  std::set<std::string> paths_;
  size_t seen_ = 0;
};

}  // namespace zuza::s3_test
