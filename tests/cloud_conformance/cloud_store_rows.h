#pragma once
// The stores the conformance suite runs against, one row each: the store's
// stand-in started for one test, the credentials the daemon keeps for it,
// the folder the suite works in, and what the suite reads and changes in
// the store behind the daemon's back (as another client would, never
// through the code under test). What a store does differently from the
// others is said in its row's traits, so the suite's cases stay one copy.
// A new store is one class here, one row of StoreRows and its line in
// RegisterCloudStores.
//
// Threads: a store is made, used and destroyed on the test's thread; its
// stand-in serves on threads of its own.

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/http_stand_in.h"

namespace zuza::cloud_conformance {

// The credentials as the daemon's state file keeps them: one record of the
// table (its key and its fields as the file names them).
struct StoredCredentials {
  std::string table;  // "s3_creds", "gs_creds", "az_creds", "af_creds"
  std::string key;
  std::vector<std::pair<std::string, std::string>> fields;
};

class StoreUnderTest {
 public:
  virtual ~StoreUnderTest() = default;

  // The "cloud:" path of the suite's folder: a key below the container.
  virtual std::string Root() const = 0;
  // With the secret the store takes, or with one it refuses.
  virtual StoredCredentials Credentials(bool refused) const = 0;

  // The bytes of the file at the path below the folder; none when no file
  // is there (an upload not yet completed is none).
  virtual std::optional<std::string> Held(const std::string& relative) = 0;
  // Stores a file at the path below the folder, its folders made first
  // where the store has real ones.
  virtual void Put(const std::string& relative, const std::string& bytes) = 0;
  // The paths below the folder of every file, in order: folder markers and
  // directories left out, upload leftovers included.
  virtual std::vector<std::string> Files() = 0;
  // What unfinished uploads left in the store, one line each (open
  // multipart uploads, part objects, staged blocks); empty when none.
  virtual std::vector<std::string> LeftOver() = 0;

  // The frame every request to the store passes: its log and its scripted
  // faults.
  virtual HttpStandIn& Front() = 0;
};

// How a store differs, as far as the suite sees it.
struct StoreTraits {
  // The file is written as parts (or blocks) that become the file only when
  // the upload completes, and a later handle resumes an unfinished upload.
  // Without: writes go to the file itself, and a later handle opened on it
  // writes the rest in place.
  bool part_upload = true;
  // Names per page of a listing, as the store is set to answer them.
  size_t listing_page = 2;
  // Host names the store is reached by: the test then runs in network and
  // mount namespaces of its own whose hosts file names them 127.0.0.1.
  std::vector<std::string> loopback_names;
};

struct StoreRow {
  const char* name;  // the suite's parameter name
  StoreTraits traits;
  // Starts the store's stand-in, empty, as the traits say; a stand-in that
  // cannot start fails the test.
  std::unique_ptr<StoreUnderTest> (*start)(const StoreTraits& traits);
};

// A row's name, as the suite's failures print its parameter.
inline void PrintTo(const StoreRow& row, std::ostream* out) {
  *out << row.name;
}

// Every store, one row each.
std::span<const StoreRow> StoreRows();

// Fills the cloud storage tables with every store, as the daemon does at
// start; once for the process, any number of calls.
void RegisterCloudStores();

}  // namespace zuza::cloud_conformance
