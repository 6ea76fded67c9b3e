#include "management_agent/console_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"

namespace zuza {

namespace {

constexpr int kMaxDepth = 64;

// What the agent sends a console.
constexpr std::string_view kAgentKinds[] = {
    "id",     "status",        "resources", "stats", "tags",        "ping",         "events",
    "action", "action_cancel", "rtstats",   "scans", "connections", "connectivity", "activity",
    "vostrelCpu"};
// What a console sends an agent.
constexpr std::string_view kConsoleKinds[] = {"status", "policy",  "action",    "action_cancel",
                                              "event",  "ping",    "confirm",   "vostrelCpu"};

template <size_t N>
bool OneOf(const std::string_view (&kinds)[N], std::string_view kind) {
  return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

std::optional<BencodedDict> ParseMessage(std::string_view json) {
  std::optional<BencEntity> parsed = ParseJsonValue(json, kMaxDepth);
  if (!parsed || !parsed->AsDict()) return std::nullopt;
  const BencEntity* kind = parsed->AsDict()->Find("m");
  if (!kind || !kind->IsString()) return std::nullopt;
  return *parsed->AsDict();
}

// A dictionary's bencoded form: its members sorted, so equal dictionaries
// give equal bytes whatever order their JSON had.
ByteVector Canonical(const BencodedDict& dict) { return dict.Encode(); }

// Writes the delta into the remembered report as the agent reduced it:
// dictionaries member by member, anything else whole.
void Merge(BencodedDict& into, const BencodedDict& delta) {
  for (const auto& [key, value] : delta) {
    BencEntity* held = into.Find(std::string_view(key));
    if (held && held->AsDict() && value.AsDict()) {
      Merge(*held->AsDict(), *value.AsDict());
    } else {
      into.Remove(key.c_str());
      into.Insert(std::string_view(key), BencEntity(value));
    }
  }
}

}  // namespace

ConsoleProgram::ConsoleProgram(int certificate, uint16_t port) : stand_in_(certificate, port) {
  stand_in_.SetObserver([this](const ConsoleStandIn::Message& message) { OnMessage(message); });
}

ConsoleProgram::~ConsoleProgram() {
  stand_in_.Stop();
}

void ConsoleProgram::OnMessage(const ConsoleStandIn::Message& message) {
  std::optional<BencodedDict> parsed = ParseMessage(message.json);
  if (!parsed) {
    ADD_FAILURE() << "the console got a malformed message: " << message.json;
    return;
  }
  const std::string kind = parsed->GetString("m");
  if (!OneOf(kAgentKinds, kind)) {
    ADD_FAILURE() << "the console got a message of an unknown kind: " << message.json;
    return;
  }
  if (const BencEntity* confirm = parsed->Find("confirmId")) {
    if (!confirm->IsString() || confirm->GetString().empty()) {
      ADD_FAILURE() << "the console got a malformed confirmId: " << message.json;
    } else {
      BencodedDict reply;
      reply.SetTextCStr("m", "confirm");
      reply.SetText("id", confirm->GetString());
      if (kind == "events") reply.AddDict("data")->SetInt("priority", 0);
      // The agent may be gone meanwhile: an unsent confirmation is its loss.
      stand_in_.Send(message.connection, reply.ToJson());
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (kind == "id") {
    introductions_.push_back(Introduction{message.connection, *parsed});
  } else if (kind == "status") {
    MergeStatus(*parsed);
  } else if (kind == "events") {
    TakeEvents(*parsed);
  } else if (kind == "action" || kind == "action_cancel") {
    const std::string token = parsed->GetString("token");
    if (token.empty()) ADD_FAILURE() << "the console got a reply without a token: " << message.json;
    replies_[{kind, token}].push_back(*parsed);
  } else if (kind == "vostrelCpu") {
    const BencodedDict* request_id = parsed->GetDictConst("reqId");
    if (!request_id || (parsed->Find("value") != nullptr) == (parsed->Find("error") != nullptr)) {
      ADD_FAILURE() << "the console got a malformed command reply: " << message.json;
    } else {
      command_replies_.emplace_back(Canonical(*request_id), *parsed);
    }
  }
  messages_.emplace_back(kind, std::move(*parsed));
}

void ConsoleProgram::MergeStatus(const BencodedDict& status) {
  for (const auto& [key, value] : status) {
    if (key == "shares" || key == "m" || key == "ts") continue;
    BencodedDict one;
    one.Insert(std::string_view(key), BencEntity(value));
    Merge(status_, one);
  }
  const BencodedList* shares = status.GetListConst("shares");
  for (size_t i = 0; shares && i < shares->Size(); ++i) {
    const BencodedDict* share = shares->GetDictConst(i);
    if (!share || share->GetString("id").empty()) {
      ADD_FAILURE() << "a status report holds a share without an id: " << status.ToJson();
      continue;
    }
    Merge(shares_[share->GetString("id")], *share);
  }
}

void ConsoleProgram::TakeEvents(const BencodedDict& message) {
  ++event_batches_;
  const BencodedList* events = message.GetListConst("events");
  if (!events) {
    ADD_FAILURE() << "an \"events\" message without events: " << message.ToJson();
    return;
  }
  for (size_t i = 0; i < events->Size(); ++i) {
    const BencodedDict* record = events->GetDictConst(i);
    if (!record || !record->Find("id") || !record->Find("eid")) {
      ADD_FAILURE() << "an event without its id or type: " << message.ToJson();
      continue;
    }
    const Event event{record->GetInt64("id"), record->GetInt64("eid"), record->GetString("e")};
    const auto [held, fresh] = events_.emplace(event.id, event);
    // A batch sent again, unconfirmed in time, holds the same events.
    if (!fresh && (held->second.type != event.type || held->second.text != event.text)) {
      ADD_FAILURE() << "event id " << event.id << " told as \"" << held->second.text << "\" and as \""
                    << event.text << "\"";
    }
  }
}

bool ConsoleProgram::Send(std::string_view json) {
  const std::optional<BencodedDict> parsed = ParseMessage(json);
  if (!parsed || !OneOf(kConsoleKinds, parsed->GetString("m")) ||
      (parsed->GetString("m") == "status" && parsed->GetString("subsystem") != "auth")) {
    ADD_FAILURE() << "the console does not send this: " << json;
    return false;
  }
  return stand_in_.Send(json);
}

bool ConsoleProgram::Approve() {
  return Send(R"({"m":"status","subsystem":"auth","status":"approved"})");
}

bool ConsoleProgram::SendEvent(std::string_view event, std::string_view id) {
  BencodedDict message;
  message.SetTextCStr("m", "event");
  message.SetText("event", std::string(event));
  message.SetText("id", std::string(id));
  return Send(message.ToJson());
}

std::optional<BencodedDict> ConsoleProgram::Act(std::string_view action, const std::string& token,
                                                std::string_view members) {
  const std::string request = R"({"m":"action","action":")" + std::string(action) + R"(","token":")" + token +
                              "\"" + std::string(members) + "}";
  if (!Send(request)) return std::nullopt;
  if (!WaitFor([&] { return !RepliesFor(token).empty(); })) {
    ADD_FAILURE() << "no reply to " << request;
    return std::nullopt;
  }
  return RepliesFor(token).front();
}

std::optional<BencodedDict> ConsoleProgram::Cancel(const std::string& token) {
  if (!Send(R"({"m":"action_cancel","token":")" + token + "\"}")) return std::nullopt;
  if (!WaitFor([&] { return !RepliesFor(token, "action_cancel").empty(); })) {
    ADD_FAILURE() << "no reply to the cancel of " << token;
    return std::nullopt;
  }
  return RepliesFor(token, "action_cancel").front();
}

std::vector<ConsoleProgram::Introduction> ConsoleProgram::introductions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return introductions_;
}

std::optional<int64_t> ConsoleProgram::policy_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!status_.Find("policy_id")) return std::nullopt;
  return status_.GetInt64("policy_id");
}

std::optional<BencodedDict> ConsoleProgram::share(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = shares_.find(id);
  if (found == shares_.end()) return std::nullopt;
  return found->second;
}

std::vector<ConsoleProgram::Event> ConsoleProgram::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Event> events;
  for (const auto& [id, event] : events_) events.push_back(event);
  return events;
}

size_t ConsoleProgram::event_batches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return event_batches_;
}

std::vector<BencodedDict> ConsoleProgram::MessagesOf(std::string_view type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<BencodedDict> found;
  for (const auto& [kind, message] : messages_) {
    if (kind == type) found.push_back(message);
  }
  return found;
}

std::vector<BencodedDict> ConsoleProgram::RepliesFor(const std::string& token, std::string_view kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = replies_.find({std::string(kind), token});
  return found == replies_.end() ? std::vector<BencodedDict>() : found->second;
}

std::vector<BencodedDict> ConsoleProgram::CommandRepliesFor(std::string_view request_id) const {
  const std::optional<BencEntity> parsed = ParseJsonValue(request_id, kMaxDepth);
  if (!parsed || !parsed->AsDict()) {
    ADD_FAILURE() << "not a request id: " << request_id;
    return {};
  }
  const ByteVector wanted = Canonical(*parsed->AsDict());
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<BencodedDict> found;
  for (const auto& [id, reply] : command_replies_) {
    if (id == wanted) found.push_back(reply);
  }
  return found;
}

bool ConsoleProgram::WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  // The stand-in's own waits end after its limit; a quiet stretch between
  // messages only starts the next one.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stand_in_.WaitFor(condition)) return true;
  }
  return condition();
}

std::string ManagedDaemonSettings(const ConsoleProgram& console, const std::string& folders_storage_path) {
  return "  \"management_server\": {\"host\": \"" + console.address() + "\"},\n" +
         "  \"folders_storage_path\": \"" + folders_storage_path + "\",\n" +
         "  \"folder_defaults.use_tracker\": false,\n"
         "  \"folder_defaults.use_relay\": false,\n"
         "  \"folder_defaults.lan_discovery_mode\": 0,\n";
}

}  // namespace zuza
