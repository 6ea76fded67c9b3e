// 64 MiB through S3FileHandle to the S3 stand-in on loopback (an HTTP server
// on 127.0.0.1 that keeps the objects in memory and recomputes every
// request's signature and payload hash): written as a multipart upload of
// 8 MiB parts (start, eight parts, completion) and read back in 1 MiB
// ranges, one ranged GET each, over the real network thread and HTTP client
// pool. Beside them in the same run, the yardstick: curl --aws-sigv4 putting
// the same bytes in one PUT and getting them in 1 MiB ranges, one curl
// process per 64 MiB with its connection kept between the ranges (bytes per
// second; "connections" counts the connections the stand-in saw per 64 MiB).
// Both sides pay the same hash of the body for its signature and the same
// stand-in, whose serving thread does much of the work on either side (the
// copies, and a hash of every body for the payload check and its ETag); a
// completion of parts costs it one more pass over the object. curl's times
// include starting the process and reading the file it sends from the page
// cache or writing what it got to one; the CPU column is the benchmark
// thread's alone, so it leaves out curl and the stand-in.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "bench_scratch.h"
#include "cloud/cloud_http_client.h"
#include "cloud_s3/s3_credentials.h"
#include "cloud_s3/s3_file_handle.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "files/vavo_handle.h"
#include "http/http_connection_pool.h"
#include "net/dns_resolver.h"
#include "net/network_thread.h"
#include "platform/thread_record.h"
#include "platform/unique_fd.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/http_stand_in.h"
#include "support/run_program.h"
#include "support/s3_stand_in.h"

namespace zuza {
namespace {

using s3_test::S3StandIn;

constexpr uint64_t kObjectSize = uint64_t{64} << 20;
constexpr uint64_t kPartSize = uint64_t{8} << 20;
constexpr uint64_t kRangeSize = uint64_t{1} << 20;
constexpr int kRuns = 8;
constexpr char kHandleKey[] = "handle.bin";
constexpr char kCurlKey[] = "curl.bin";
// The payload hash of an empty body.
constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Bytes that differ from offset to offset, so a part or range out of place
// shows in the comparison.
const std::string& ObjectBytes() {
  static const std::string bytes = [] {
    std::string made(kObjectSize, '\0');
    for (uint64_t i = 0; i < kObjectSize; ++i) made[i] = static_cast<char>(i * 7 + i / 4099);
    return made;
  }();
  return bytes;
}

std::span<const uint8_t> Span(const std::string& bytes, uint64_t offset, uint64_t length) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()) + offset, length};
}

std::string HandlePath(const std::string& key) {
  return "cloud://s3/acct/" + std::string(S3StandIn::kBucket) + "/" + key;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// The connections the stand-in served requests on.
size_t Connections(S3StandIn& stand_in) {
  std::set<size_t> seen;
  for (const StandInRequest& request : stand_in.frame().requests()) seen.insert(request.connection);
  return seen.size();
}

// The stand-in's objects are the bytes, and it refused nothing.
void CheckStandIn(benchmark::State& state, S3StandIn& stand_in, const char* key) {
  const std::optional<s3_test::StoredObject> object = stand_in.Get(key);
  if (!object || object->bytes != ObjectBytes()) state.SkipWithError("the stand-in holds other bytes");
  if (stand_in.OpenUploads() != 0) state.SkipWithError("an upload was left open");
  if (!stand_in.frame().complaints().empty())
    state.SkipWithError(stand_in.frame().complaints().front().c_str());
  state.counters["connections"] = static_cast<double>(Connections(stand_in)) / static_cast<double>(kRuns);
}

// The threads and the client pool the daemon runs its cloud handles on,
// leased to the cloud connections, and the stand-in bucket's credentials.
class CloudClient {
 public:
  explicit CloudClient(const S3StandIn& stand_in) {
    started_ = GetVavoMessageThread()->Start(&core_record_, nullptr);
    if (!started_) return;
    Network_Initialize(&network_record_, &resolver_);
    pool_ = std::make_shared<HttpConnectionPool>(MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings))));
    SetCloudHttpPool(pool_);
    S3Credentials credentials;
    credentials.access_id = S3StandIn::kAccessId;
    credentials.access_secret = S3StandIn::kSecret;
    credentials.bucket = S3StandIn::kBucket;
    credentials.region = S3StandIn::kRegion;
    credentials.endpoint = stand_in.endpoint();
    credentials.proto = "http";
    SetS3Credentials(credentials);
  }
  ~CloudClient() {
    if (!started_) return;
    RemoveS3CredentialsExcept({});
    // The handles are gone and every exchange of theirs ended before its
    // call returned, so no lease is left to wait for.
    TakeBackCloudHttpPool(std::chrono::seconds(30));
    pool_.reset();
    Network_Stop(&network_record_);
    GetVavoMessageThread()->Stop(&core_record_);
    GetVavoMessageThread()->DropPendingMessages();
  }
  CloudClient(const CloudClient&) = delete;
  CloudClient& operator=(const CloudClient&) = delete;

  bool started() const { return started_; }

 private:
  bool started_ = false;
  ThreadRecord core_record_;
  ThreadRecord network_record_;
  DnsResolver resolver_;
  std::shared_ptr<HttpConnectionPool> pool_;
};

// One multipart upload of the object, as a download's writes make it.
bool UploadThroughHandle() {
  S3FileHandle handle(HandlePath(kHandleKey));
  if (!handle.Open(OpenMode::kReadWrite, OpenOptions{}) || !handle.AdvisoryTruncate(kObjectSize, nullptr) ||
      !handle.BeginUpload(kObjectSize, kPartSize, false, "", nullptr)) {
    return false;
  }
  for (uint64_t offset = 0; offset < kObjectSize; offset += kPartSize) {
    if (handle.WriteAt(Span(ObjectBytes(), offset, kPartSize), offset, nullptr) != kPartSize) return false;
  }
  return handle.Flush(nullptr) && !handle.HasPendingUpload();
}

void BM_S3FileHandleUpload(benchmark::State& state) {
  S3StandIn stand_in;
  CloudClient client(stand_in);
  if (!client.started()) {
    state.SkipWithError("the core message thread did not start");
    return;
  }
  for (auto _ : state) {
    if (!UploadThroughHandle()) {
      state.SkipWithError("the upload failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kObjectSize));
  CheckStandIn(state, stand_in, kHandleKey);
}
BENCHMARK(BM_S3FileHandleUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

void BM_S3FileHandleRangedRead(benchmark::State& state) {
  S3StandIn stand_in;
  stand_in.Put(kHandleKey, ObjectBytes());
  CloudClient client(stand_in);
  if (!client.started()) {
    state.SkipWithError("the core message thread did not start");
    return;
  }
  std::vector<uint8_t> read(kObjectSize);
  for (auto _ : state) {
    S3FileHandle handle(HandlePath(kHandleKey));
    if (!handle.Open(OpenMode::kRead, OpenOptions{})) {
      state.SkipWithError("the handle did not open");
      return;
    }
    for (uint64_t offset = 0; offset < kObjectSize; offset += kRangeSize) {
      if (handle.ReadAt(std::span<uint8_t>(read.data() + offset, kRangeSize), offset, nullptr) !=
          kRangeSize) {
        state.SkipWithError("a ranged read failed");
        return;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kObjectSize));
  if (std::string(read.begin(), read.end()) != ObjectBytes()) state.SkipWithError("other bytes were read");
  CheckStandIn(state, stand_in, kHandleKey);
}
BENCHMARK(BM_S3FileHandleRangedRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

// The yardstick's requests, as a curl configuration file, one group per
// request (curl keeps its connection from group to group). The stand-in
// wants every header sent signed and the body's hash in its header: curl
// signs the headers it is given, but also one it is told to drop while
// sending none, and it signs neither the Accept and Content-Length it adds
// nor its Expect of a large body, so these are given.
std::string CurlGroup(const S3StandIn& stand_in, const std::string& key,
                      const std::vector<std::string>& lines) {
  std::string group = "url = \"http://" + stand_in.endpoint() + "/" + S3StandIn::kBucket + "/" + key +
                      "\"\n" + "aws-sigv4 = \"aws:amz:" + S3StandIn::kRegion + ":s3\"\n" + "user = \"" +
                      S3StandIn::kAccessId + ":" + S3StandIn::kSecret + "\"\n" + "header = \"Accept: */*\"\n";
  for (const std::string& line : lines) group += line + "\n";
  return group;
}

// Runs curl on the configuration with what it got written to out_path; the
// failure, empty when curl ended well and got expected_size bytes. A refusal
// is the stand-in's XML in place of those bytes.
std::string RunCurl(const BenchScratch& scratch, const std::string& config_path, const std::string& out_path,
                    uint64_t expected_size) {
  const std::string errors_path = scratch.path + "/curl.err";
  UniqueFd out(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  UniqueFd errors(open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out || !errors) return "cannot open curl's output files";
  const pid_t child = SpawnProgram(ZUZA_CURL, {"--silent", "--show-error", "--config", config_path},
                                   scratch.path, out.Get(), errors.Get());
  if (child < 0) return "curl did not start";
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string text = ReadFile(errors_path);
    return "curl failed: " + (text.empty() ? "wait status " + std::to_string(status) : text);
  }
  struct stat got;
  if (fstat(out.Get(), &got) != 0 || static_cast<uint64_t>(got.st_size) != expected_size) {
    return "the stand-in answered: " + ReadFile(out_path).substr(0, 512);
  }
  return {};
}

void BM_CurlPut(benchmark::State& state) {
  BenchScratch scratch("s3_file_handle");
  S3StandIn stand_in;
  const std::string body_path = scratch.path + "/object.bin";
  const std::string config_path = scratch.path + "/put.conf";
  // curl waits up to expect100-timeout for an interim answer the stand-in
  // never sends: a millisecond, so the body goes out at once.
  const std::string config = CurlGroup(
      stand_in, kCurlKey,
      {"request = \"PUT\"", "data-binary = \"@" + body_path + "\"", "header = \"Expect: 100-continue\"",
       "expect100-timeout = 0.001", "header = \"Content-Type: binary/octet-stream\"",
       "header = \"Content-Length: " + std::to_string(kObjectSize) + "\"",
       "header = \"x-amz-content-sha256: " + s3_test::Sha256Hex(ObjectBytes()) + "\""});
  if (!WriteFile(body_path, ObjectBytes()) || !WriteFile(config_path, config)) {
    state.SkipWithError("cannot write curl's files");
    return;
  }
  const std::string reply_path = scratch.path + "/reply.txt";
  for (auto _ : state) {
    const std::string failed = RunCurl(scratch, config_path, reply_path, 0);
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kObjectSize));
  CheckStandIn(state, stand_in, kCurlKey);
}
BENCHMARK(BM_CurlPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

void BM_CurlRangedGet(benchmark::State& state) {
  BenchScratch scratch("s3_file_handle");
  S3StandIn stand_in;
  stand_in.Put(kCurlKey, ObjectBytes());
  std::string config;
  for (uint64_t offset = 0; offset < kObjectSize; offset += kRangeSize) {
    if (offset > 0) config += "next\n";
    config += CurlGroup(stand_in, kCurlKey,
                        {"header = \"x-amz-content-sha256: " + std::string(kEmptySha256) + "\"",
                         "header = \"Range: bytes=" + std::to_string(offset) + "-" +
                             std::to_string(offset + kRangeSize - 1) + "\""});
  }
  const std::string config_path = scratch.path + "/get.conf";
  const std::string out_path = scratch.path + "/got.bin";
  if (!WriteFile(config_path, config)) {
    state.SkipWithError("cannot write curl's configuration");
    return;
  }
  for (auto _ : state) {
    const std::string failed = RunCurl(scratch, config_path, out_path, kObjectSize);
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kObjectSize));
  if (ReadFile(out_path) != ObjectBytes()) state.SkipWithError("curl got other bytes");
  CheckStandIn(state, stand_in, kCurlKey);
}
BENCHMARK(BM_CurlRangedGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

}  // namespace
}  // namespace zuza
