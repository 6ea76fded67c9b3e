#include "support/node_stand_in.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>

namespace zuza {
namespace {

// The port printed right after ready_text, or 0 while there is none.
uint16_t PortAfter(std::string_view output, std::string_view ready_text) {
  const size_t at = output.find(ready_text);
  if (at == std::string_view::npos) return 0;
  const std::string_view rest = output.substr(at + ready_text.size());
  unsigned port = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  // Wait for the line's end, so a port still being written is not cut short.
  if (error != std::errc() || end == rest.data() + rest.size() || port == 0 || port > 65535) return 0;
  return static_cast<uint16_t>(port);
}

// Whether the child has ended, leaving it to be reaped by its owner.
bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

std::string NodeStandInsDir() {
  const char* dir = std::getenv("ZUZA_STAND_INS_DIR");
  return dir != nullptr && *dir != '\0' ? dir : "/opt/zuza/stand-ins";
}

NodeStandIn::NodeStandIn(std::string_view script, const std::vector<std::string>& arguments,
                         std::string_view ready_text, const std::vector<std::string>& node_options) {
  const std::string script_path = NodeStandInsDir() + "/node_modules/" + std::string(script);
  if (std::string_view(ZUZA_NODE).empty() || access(script_path.c_str(), R_OK) != 0) {
    ADD_FAILURE() << "node or " << script_path << " is missing: scripts/deps.sh installs them";
    return;
  }
  std::vector<std::string> command = node_options;
  command.push_back(script_path);
  command.insert(command.end(), arguments.begin(), arguments.end());
  program_ = std::make_unique<BackgroundProgram>(ZUZA_NODE, command, scratch_.path(), scratch_.Path("stand-in"));
  const bool listening = WaitUntil(
      [&] {
        port_ = PortAfter(Output(), ready_text);
        return port_ != 0 || Ended(program_->pid());
      },
      std::chrono::seconds(60));
  if (!listening || port_ == 0) {
    ADD_FAILURE() << script << " did not start: " << Output() << program_->Errors();
    port_ = 0;
  }
}

std::string NodeStandIn::Output() const { return program_ ? program_->Output() : std::string(); }

std::unique_ptr<NodeStandIn> StartS3rver(const std::string& directory, std::string_view bucket) {
  // Its list-objects-v2 tokens are made with a cipher OpenSSL 3 keeps in
  // its legacy provider.
  return std::make_unique<NodeStandIn>(
      "s3rver/bin/s3rver.js",
      std::vector<std::string>{"--address", "127.0.0.1", "--port", "0", "--directory", directory,
                               "--configure-bucket", std::string(bucket)},
      "S3rver listening on 127.0.0.1:", std::vector<std::string>{"--openssl-legacy-provider"});
}

}  // namespace zuza
