#pragma once
// azurite's blob service (a NodeStandIn: a third party's emulator that
// checks every signature) with its well-known account, and a test's own
// requests to it: containers made, blobs listed, read, put and deleted, and
// the blocks staged but not committed. The requests go through curl, each
// signed with the Shared Key scheme by support/shared_key.h, never by the
// code under test, so a test sees the service as any other client would.
// Telemetry is off: azurite would otherwise report to its makers.
//
// Threads: any one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/node_stand_in.h"

namespace zuza {

class AzuriteBlobs {
 public:
  static constexpr char kAccount[] = "devstoreaccount1";
  static constexpr char kKey[] =
      "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

  // Starts azurite on 127.0.0.1 at a port it picks, blobs in memory; a
  // failure to start fails the test (port() is then 0).
  AzuriteBlobs();

  uint16_t port() const { return service_.port(); }
  // "127.0.0.1:<port>", the endpoint of the credentials.
  std::string endpoint() const { return service_.endpoint(); }
  std::string Output() const { return service_.Output(); }

  // A reply: its status (0 when curl got none) and body.
  struct Reply {
    int status = 0;
    std::string body;
  };
  // A request for the container, or for the blob of that name in it when
  // blob is not empty, with the query's pairs (not encoded) and the body.
  Reply Send(const std::string& method, const std::string& container, const std::string& blob,
             const std::vector<std::pair<std::string, std::string>>& query, const std::string& body = "",
             const std::vector<std::pair<std::string, std::string>>& headers = {});

  bool CreateContainer(const std::string& container);
  // The names of the container's blobs below the prefix, in order; with
  // uncommitted, also those that hold staged blocks alone. None when the
  // listing fails.
  std::optional<std::vector<std::string>> List(const std::string& container, const std::string& prefix,
                                               bool uncommitted = false);
  std::optional<std::string> Get(const std::string& container, const std::string& blob);
  bool Put(const std::string& container, const std::string& blob, const std::string& bytes);
  // False when no blob had the name.
  bool Remove(const std::string& container, const std::string& blob);
  // The blob's blocks of the list type ("committed": those it is made of,
  // "uncommitted": those staged and not committed); none when it cannot be
  // asked.
  std::optional<size_t> Blocks(const std::string& container, const std::string& blob, const std::string& list_type);

 private:
  NodeStandIn service_;
  uint64_t bodies_ = 0;  // request bodies written to the scratch folder
};

}  // namespace zuza
