#pragma once
// RoriDodcessWebuiActionMessage: one browser request "/gui/?action=..." on
// its way from the network thread (where the web UI connection checked its
// token and made it) to the core message thread. There, under the core lock,
// it answers a few actions itself - the log download, the event long poll,
// the UI's credentials, browsing and creating directories, the default
// folder location, the newest log lines - and runs every other one through
// the manager's action table. The exchange is logged with its secrets
// masked, and the JSON reply is written under the network lock.
//
// The local actions and the two connection actions ("downloadlog",
// "events") need the user terms agreed; before that the local names go to
// the action table like any other, and the connection actions are refused.
// Without an action table only the local actions are answered.
//
// Threads: made on the network thread (network lock held), run on the core
// message thread. Every use of the connection holds the network lock, taken
// after the core lock.

#include <memory>
#include <string_view>

#include "core/message_thread.h"
#include "manager/webui_action_processor.h"

namespace zuza {

class BencodedDict;
class HttpConnection;
class HttpSessionConnection;

class RoriDodcessWebuiActionMessage final : public VavoThreadMessage {
 public:
  // Takes an outside reference on the connection's socket (network lock
  // held), given back when the message has answered or is dropped.
  RoriDodcessWebuiActionMessage(HttpSessionConnection* connection,
                                std::weak_ptr<WebuiActionProcessor> processor);
  ~RoriDodcessWebuiActionMessage() override;
  RoriDodcessWebuiActionMessage(const RoriDodcessWebuiActionMessage&) = delete;
  RoriDodcessWebuiActionMessage& operator=(const RoriDodcessWebuiActionMessage&) = delete;

  // Answers the request once; a second run does nothing.
  void Run() override;

 private:
  // Network lock held: the reply with its log lines, then the hand-over.
  void SendJsonReply(const BencodedDict& result, std::string_view action, unsigned status);
  // Network lock held: "downloadlog" or "events"; the result holds what Run
  // still has to send.
  void ProcessConnectionAction(std::string_view action, BencodedDict& result);

  HttpSessionConnection* connection_;
  std::weak_ptr<WebuiActionProcessor> processor_;
};

// Runs a local action, or the action table's (when there is one); false when
// the request is to be answered as invalid. The status is the reply's HTTP
// status. Core lock held.
bool ProcessWebuiAction(const BencodedDict& params, BencodedDict& result, WebuiActionProcessor* processor,
                        unsigned* status);

// "lines": the log lines added to the in-memory ring since the last read,
// "[hh:mm:ss]  text" each. The read position is the process's: every reader
// (the web UI, the HTTP API) gets only what no other took before it.
void ListNewLogLines(BencodedDict& out);
// Answers the request with every line of the in-memory ring, oldest first,
// as the plain-text download "FernwicketVavo<local time>_<pid>.log", then
// hands the connection over for its next request. Network lock held.
void SendLogDownload(HttpConnection& connection);

// The log lines of an exchange: "log" is never logged, "setlocalstorage"
// without its parameters; secrets are masked in both texts, and so are the
// values of the my-devices stores' actions.
void LogWebuiAction(std::string_view action, const std::string& request_json, const std::string& reply_json);

}  // namespace zuza
