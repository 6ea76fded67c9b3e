#pragma once
// WebApi: one daemon's web server as a script reaches it with curl, in a
// cookie jar of its own (the session): the version 2 API with the session's
// token and, for a daemon with a password, the credentials; version 1's
// folder listing; a folder added with a secret and turned to find the other
// daemon only as its known host; and the web UI's actions, with the page
// token of the same session. The JSON helpers read the replies.

#include <chrono>
#include <cstddef>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/json_reader.h"
#include "daemon/daemon_node.h"
#include "daemon/daemon_path.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza::daemon_pair {

inline constexpr char kCurlProgram[] = "/usr/bin/curl";
inline constexpr char kWebLogin[] = "admin";
inline constexpr char kWebPassword[] = "Hq4mZt7Lw2Rc";

// The body of curl's output (head and body); the whole output when it has no
// head.
inline std::string BodyOf(const std::string& output) {
  const size_t end = output.find("\r\n\r\n");
  return end == std::string::npos ? output : output.substr(end + 4);
}

// The reply's JSON; none when the body is none.
inline BencEntity Json(const std::string& output) {
  const std::string body = BodyOf(output);
  std::unique_ptr<BencJson> parsed = BencJson::FromText(body.c_str(), static_cast<ptrdiff_t>(body.size()));
  if (!parsed || parsed->Root().Size() != 1) return {};
  return BencEntity(*parsed->Root().At(0));
}
inline const BencodedDict& DictOf(const BencEntity& entity) {
  static const BencodedDict kEmpty;
  return entity.AsDict() ? *entity.AsDict() : kEmpty;
}
inline std::string DataOf(const std::string& output) {
  const BencEntity reply = Json(output);
  const BencodedDict* data = DictOf(reply).GetDictConst("data");
  return data ? data->ToJson() : "";
}

// The web UI's page token in the token page's answer; empty when it holds
// none.
inline std::string PageTokenIn(const std::string& page) {
  std::smatch match;
  if (!std::regex_search(page, match, std::regex("<div id='token' style='display:none;'>([A-Za-z0-9_-]{64})")))
    return {};
  return match[1];
}

class WebApi {
 public:
  WebApi(const TempDir& dir, const DaemonNode& node, bool credentials)
      : dir_(dir), node_(node), jar_(dir.Path(node.name() + "/cookies")), credentials_(credentials) {}

  // Waits for the server's port and the daemon's loaded state, then takes
  // the session's token; false when any of them did not come.
  bool Connect() {
    const std::string file = node_.storage() + "/http.port";
    if (!WaitUntil([&] { return !ContentsOf(file).empty(); }, kStartUp)) return false;
    root_ = "http://127.0.0.1:" + ContentsOf(file) + "/";
    base_ = root_ + "api/v2/";
    if (!WaitUntil([&] { return Run("GET", "client").starts_with("HTTP/1.1 200 OK\r\n"); }, kStartUp))
      return false;
    std::smatch match;
    const std::string issued = Run("GET", "token");
    if (!std::regex_search(issued, match, std::regex(R"re("token":"([A-Za-z0-9_-]{64})")re"))) return false;
    token_ = match[1];
    return true;
  }

  // curl's output (head and body) for a request to the path below
  // "/api/v2/" (with its query), with the session's token when told so and
  // the credentials unless anonymous.
  std::string Run(const std::string& method, const std::string& path, const std::string& json = "",
                  bool with_token = false, bool anonymous = false) const {
    std::vector<std::string> arguments = CurlArguments(anonymous);
    arguments.insert(arguments.end(), {"-X", method});
    if (!json.empty())
      arguments.insert(arguments.end(), {"-H", "Content-Type: application/json", "--data", json});
    std::string url = base_ + path;
    if (with_token) url += (path.find('?') == std::string::npos ? "?token=" : "&token=") + token_;
    arguments.push_back(url);
    return RunProgram(kCurlProgram, arguments, dir_.path()).output;
  }
  // The same with the token, as a change is asked for.
  std::string Change(const std::string& method, const std::string& path, const std::string& json = "") const {
    return Run(method, path, json, /*with_token=*/true);
  }

  // The folder's id: version 1 lists the daemon's one folder, its id signed.
  std::string FolderId() const {
    std::vector<std::string> arguments = CurlArguments(false);
    arguments.push_back(root_ + "api/?method=get_folders&token=" + token_);
    std::smatch match;
    const std::string listed = RunProgram(kCurlProgram, arguments, dir_.path()).output;
    if (!std::regex_search(listed, match, std::regex(R"("id":(-?[0-9]+))"))) return "";
    return std::to_string(static_cast<uint64_t>(std::stoll(match[1])));
  }

  // Adds the folder at the path with the secret, files already in it
  // included, and has it find the daemon at the loopback port only as its
  // known host (no relay, tracker or LAN search): its id; empty, with the
  // answer in failure, when a request was refused.
  std::string AddFolder(const std::string& path, const std::string& secret, int known_port) {
    const std::string added =
        Change("POST", "folders", R"({"path":")" + path + R"(","secret":")" + secret + R"(","force":true})");
    const BencEntity record = Json(added);
    const BencodedDict* data = DictOf(record).GetDictConst("data");
    const std::string id = data ? data->GetString("id") : std::string();
    if (!added.starts_with("HTTP/1.1 201 ") || id.empty()) {
      failure = "adding the folder: " + added;
      return "";
    }
    const std::string turned = Change(
        "PATCH", "folders/" + id, R"({"relay":false,"usetracker":false,"searchlan":false,"usehosts":true})");
    if (!turned.starts_with("HTTP/1.1 200 ")) {
      failure = "turning the folder's ways of finding peers: " + turned;
      return "";
    }
    const std::string host = Change("POST", "folders/" + id + "/knownhosts",
                                    R"({"host":"127.0.0.1","port":)" + std::to_string(known_port) + "}");
    if (!host.starts_with("HTTP/1.1 201 ")) {
      failure = "adding the known host: " + host;
      return "";
    }
    return id;
  }

  // The web UI's action with its query fields ("name=value&..."), answered
  // in the session, with the page token the session reads first: curl's
  // output, head and body.
  std::string WebUiAction(const std::string& fields) {
    if (page_token_.empty()) {
      std::vector<std::string> arguments = CurlArguments(false);
      arguments.push_back(root_ + "gui/token.html");
      page_token_ = PageTokenIn(RunProgram(kCurlProgram, arguments, dir_.path()).output);
    }
    std::vector<std::string> arguments = CurlArguments(false);
    arguments.push_back(root_ + "gui/?token=" + page_token_ + "&" + fields);
    return RunProgram(kCurlProgram, arguments, dir_.path()).output;
  }

  // A background poll of the event stream, its output kept under name.
  std::unique_ptr<BackgroundProgram> PollEvents(const std::string& query, const std::string& name) const {
    return std::make_unique<BackgroundProgram>(
        kCurlProgram,
        std::vector<std::string>{"-s", "--max-time", "90", "-c", jar_, "-b", jar_, base_ + "events" + query},
        dir_.path(), dir_.Path(node_.name() + "/" + name));
  }

  // The answer to AddFolder's last refused request.
  std::string failure;

 private:
  // curl's arguments before the method and the URL: the whole response, the
  // session's jar and, unless anonymous, the credentials.
  std::vector<std::string> CurlArguments(bool anonymous) const {
    std::vector<std::string> arguments = {"-s", "-i", "--max-time", "60", "-c", jar_, "-b", jar_};
    if (credentials_ && !anonymous)
      arguments.insert(arguments.end(), {"-u", std::string(kWebLogin) + ":" + kWebPassword});
    return arguments;
  }

  const TempDir& dir_;
  const DaemonNode& node_;
  const std::string jar_;
  const bool credentials_;
  std::string root_;  // "http://127.0.0.1:<port>/"
  std::string base_;  // root_ + "api/v2/"
  std::string token_;
  std::string page_token_;
};

}  // namespace zuza::daemon_pair
