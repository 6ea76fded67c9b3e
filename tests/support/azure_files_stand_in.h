#pragma once
// An Azure Files share on the HTTP stand-in frame, addressed the way a local
// storage emulator is: http://127.0.0.1:<port>/<account>/<share>/<path>, the
// path percent-encoded whole. Every request must be signed with the Shared
// Key scheme: the stand-in rebuilds the string to sign on its own from the
// service's published rules (verb, the eleven standard headers, the "x-ms-"
// headers by lower-cased name, the resource with its sorted query) and
// answers 403 with the service's AuthenticationFailed body, which quotes the
// signature and the string it used, on a mismatch. A request of a kind it
// does not know, or one lacking what the service requires, is answered 400
// with the reason in the body.
//
// The share lives in memory: files with their bytes and attribute text, and
// directories. Listings come in pages of page_size entries, the next page
// named by an opaque marker "M<page>"; a prefix matches without regard to
// case, as the service's names do.
//
// Threads: the handler runs on the frame's serving thread; the share and
// the rebuilt strings are guarded, so a test may read or change them from
// its own thread between requests.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_stand_in.h"

namespace zuza {

class AzureFilesStandIn {
 public:
  struct Node {
    bool directory = false;
    std::string data;
    // As the service reports it in "x-ms-file-attributes".
    std::string attributes = "Archive";
    std::string creation_time = "2026-01-02T03:04:05.0000000Z";
    std::string last_write_time = "2026-01-02T03:04:05.0000000Z";
    // "x-ms-file-id": each node made gets the next number, from 1.
    uint64_t file_id = 0;
  };

  AzureFilesStandIn(std::string account, std::string key, std::string share, size_t page_size = 2);

  HttpStandIn& server() { return server_; }
  // "127.0.0.1:<port>", the endpoint of the credentials.
  std::string endpoint() const;

  // Paths below the share's root, "/"-separated; the parents must exist.
  void PutFile(const std::string& path, std::string data, std::string attributes = "Archive");
  void PutDirectory(const std::string& path);
  // As PutFile, the file's times now, as a client's write leaves them.
  void PutFileNow(const std::string& path, std::string data);
  std::optional<Node> Find(const std::string& path) const;
  // The file, or the directory with all it holds; false when none was there.
  bool Remove(const std::string& path);
  // Every file's and directory's path, in order, the root's "" first.
  std::vector<std::string> Paths() const;

  // The strings to sign the stand-in rebuilt, one per request, in order.
  std::vector<std::string> strings_to_sign() const;

  static constexpr char kVersion[] = "2019-07-07";

 private:
  StandInReply Handle(const StandInRequest& request);
  StandInReply Serve(const StandInRequest& request, const std::string& path);
  StandInReply List(const StandInRequest& request, const std::string& path);
  StandInReply Put(const StandInRequest& request, const std::string& path);

  const std::string account_;
  const std::string key_;
  const std::string share_;
  const size_t page_size_;

  mutable std::mutex mutex_;
  std::map<std::string, Node> nodes_;         // guarded by mutex_; "" is the root
  uint64_t next_file_id_ = 1;                 // guarded by mutex_
  std::vector<std::string> strings_to_sign_;  // guarded by mutex_

  HttpStandIn server_;  // last: its serving thread ends before the share goes
};

}  // namespace zuza
