#pragma once
// A storage service stand-in from npm (s3rver, azurite), installed by
// scripts/deps.sh into a folder outside the tree (ZUZA_STAND_INS_DIR, else
// /opt/zuza/stand-ins), run by node on 127.0.0.1 for one test and killed
// with it. The service picks its own port and prints it once it listens.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/background_program.h"
#include "support/temp_dir.h"

namespace zuza {

class NodeStandIn {
 public:
  // Runs node with node_options, then the script (a path under the install
  // folder's node_modules) and its arguments, and waits until its output
  // holds ready_text followed by the port. A stand-in that is not installed,
  // ends or does not print the port fails the test; port() is then 0.
  NodeStandIn(std::string_view script, const std::vector<std::string>& arguments, std::string_view ready_text,
              const std::vector<std::string>& node_options = {});

  uint16_t port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // A folder of the stand-in's own, removed with it.
  const TempDir& scratch() const { return scratch_; }
  std::string Output() const;

 private:
  TempDir scratch_;
  std::unique_ptr<BackgroundProgram> program_;
  uint16_t port_ = 0;
};

// The folder the stand-ins are installed in.
std::string NodeStandInsDir();

// s3rver, a third party's S3 server, on 127.0.0.1 with the bucket, keeping
// its objects in the directory.
std::unique_ptr<NodeStandIn> StartS3rver(const std::string& directory, std::string_view bucket);

}  // namespace zuza
