// 64 MiB to and from the S3 stand-in on loopback (tests/support, every
// request's signature and payload hash checked there), side by side in one
// run: written through S3FileHandle as a multipart upload of 8 MiB parts
// and read back in 1 MiB ranges, against curl --aws-sigv4 putting and
// getting the same object whole (bytes per second; curl's figure includes
// its process start).

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "cloud/cloud_credentials.h"
#include "cloud/cloud_http_client.h"
#include "cloud_s3/s3_file_handle.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "files/vavo_handle.h"
#include "http/http_connection_pool.h"
#include "net/dns_resolver.h"
#include "net/network_thread.h"
#include "platform/descriptor_io.h"
#include "platform/thread_record.h"
#include "support/s3_stand_in.h"

namespace zuza {
namespace {

using s3_test::S3StandIn;

constexpr size_t kObjectSize = size_t{64} << 20;
constexpr size_t kPartSize = size_t{8} << 20;
constexpr size_t kRangeSize = size_t{1} << 20;
constexpr char kPath[] = "cloud://s3/a/bkt/bench.bin";
constexpr char kKey[] = "bench.bin";

std::string Bytes() {
  std::string bytes(kObjectSize, '\0');
  uint32_t seed = 1;
  for (char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// The daemon's threads the cloud connections need, the stand-in and its
// credentials, for one benchmark.
class Bed {
 public:
  Bed() {
    ok_ = GetVavoMessageThread()->Start(&core_record_, nullptr);
    Network_Initialize(&network_record_, &resolver_);
    pool_ = std::make_shared<HttpConnectionPool>(MakeRunContext(MakeDefaultRunContext()));
    SetCloudHttpPool(pool_);
    S3Credentials credentials;
    credentials.access_id = S3StandIn::kAccessId;
    credentials.access_secret = S3StandIn::kSecret;
    credentials.bucket = S3StandIn::kBucket;
    credentials.region = S3StandIn::kRegion;
    credentials.endpoint = stand_in_.endpoint();
    credentials.proto = "http";
    SetS3Credentials(credentials);
  }
  ~Bed() {
    RemoveS3AndAzureBlobCredentialsExcept({});
    TakeBackCloudHttpPool(std::chrono::seconds(30));
    pool_.reset();
    Network_Stop(&network_record_);
    GetVavoMessageThread()->Stop(&core_record_);
    GetVavoMessageThread()->DropPendingMessages();
  }
  bool ok() const { return ok_; }
  S3StandIn& stand_in() { return stand_in_; }

  // curl with the stand-in's key pair on the key's URL; true when it
  // answered 2xx. Accept is given so that curl signs it: the stand-in
  // wants every header sent signed.
  bool Curl(const std::string& method_arguments, const std::string& key) {
    const std::string command =
        "curl -sS -f -o /dev/null -H 'Accept: */*' --aws-sigv4 aws:amz:" + std::string(S3StandIn::kRegion) +
        ":s3 --user '" + S3StandIn::kAccessId + ":" + S3StandIn::kSecret + "' " + method_arguments +
        " http://" + stand_in_.endpoint() + "/" + S3StandIn::kBucket + "/" + key;
    return std::system(command.c_str()) == 0;
  }

 private:
  bool ok_ = false;
  ThreadRecord core_record_;
  DnsResolver resolver_;
  ThreadRecord network_record_;
  std::shared_ptr<HttpConnectionPool> pool_;
  S3StandIn stand_in_;
};

std::span<const uint8_t> Part(const std::string& bytes, size_t offset, size_t size) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()) + offset, size};
}

void BM_S3FileHandleWrite(benchmark::State& state) {
  Bed bed;
  if (!bed.ok()) return state.SkipWithError("the core message thread did not start");
  const std::string bytes = Bytes();
  for (auto _ : state) {
    S3FileHandle handle(kPath);
    int32_t error = 0;
    if (!handle.Open(OpenMode::kReadWrite, OpenOptions{}) || !handle.AdvisoryTruncate(kObjectSize, &error) ||
        !handle.BeginUpload(kObjectSize, kPartSize, false, "", &error))
      return state.SkipWithError("the upload did not start");
    for (size_t offset = 0; offset < kObjectSize; offset += kPartSize) {
      IoResult result;
      if (handle.WriteAt(Part(bytes, offset, kPartSize), offset, &result) != kPartSize)
        return state.SkipWithError("a part was refused");
    }
    if (!handle.Flush(&error) || handle.HasPendingUpload())
      return state.SkipWithError("the upload did not complete");
    handle.Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_S3FileHandleWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_S3FileHandleRead(benchmark::State& state) {
  Bed bed;
  if (!bed.ok()) return state.SkipWithError("the core message thread did not start");
  bed.stand_in().Put(kKey, Bytes());
  std::string buffer(kRangeSize, '\0');
  for (auto _ : state) {
    S3FileHandle handle(kPath);
    if (!handle.Open(OpenMode::kRead, OpenOptions{})) return state.SkipWithError("the handle did not open");
    for (size_t offset = 0; offset < kObjectSize; offset += kRangeSize) {
      IoResult result;
      if (handle.ReadAt({reinterpret_cast<uint8_t*>(buffer.data()), kRangeSize}, offset, &result) !=
          kRangeSize)
        return state.SkipWithError("a range was not read");
    }
    handle.Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_S3FileHandleRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// The yardsticks: curl signing the same requests itself, the object whole.
void BM_CurlPut(benchmark::State& state) {
  Bed bed;
  if (!bed.ok()) return state.SkipWithError("the core message thread did not start");
  char file[] = "/tmp/zuza_bench_s3_XXXXXX";
  const int fd = mkstemp(file);
  const std::string bytes = Bytes();
  const bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) close(fd);
  if (!written) return state.SkipWithError("the file was not written");
  // The stand-in wants every header sent signed: curl signs those it is
  // given.
  const std::string payload = "-H 'x-amz-content-sha256: " + s3_test::Sha256Hex(bytes) +
                              "' -H 'Content-Length: " + std::to_string(kObjectSize) +
                              "' -H 'Expect: 100-continue' -T " + file;
  for (auto _ : state) {
    if (!bed.Curl(payload, kKey)) {
      state.SkipWithError("curl's PUT failed");
      break;
    }
  }
  unlink(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_CurlPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_CurlGet(benchmark::State& state) {
  Bed bed;
  if (!bed.ok()) return state.SkipWithError("the core message thread did not start");
  bed.stand_in().Put(kKey, Bytes());
  const std::string empty = "-H 'x-amz-content-sha256: " + s3_test::Sha256Hex("") + "'";
  for (auto _ : state) {
    if (!bed.Curl(empty, kKey)) {
      state.SkipWithError("curl's GET failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_CurlGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace
}  // namespace zuza
