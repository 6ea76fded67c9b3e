// The message channel: what the agent sends (the approval filter, the
// envelope, confirmations awaited) and what it receives (parsing, the
// dispatch by type).
#include <cstring>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "command_processor/request_dispatcher.h"
#include "core/core_sequence.h"
#include "core/core_state.h"
#include "core/message_thread.h"
#include "logging/debug_options.h"
#include "management_agent/agent_log.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_actions_handler.h"
#include "management_agent/message_log_mask.h"
#include "manager/vavo_manager.h"
#include "net/arena_span.h"
#include "platform/clock_cache.h"
#include "platform/random_bytes.h"

namespace zuza {

namespace {

// The socket writes the length prefix in front of the message.
constexpr size_t kFrontRoom = 16;
// Deeper than any message of the console nests.
constexpr int kMaxMessageDepth = 64;

int64_t MessageTime() {
  const DebugOptions* options = GetDebugOptions();
  const int64_t adjust = options ? options->management_time_adjust.load() : 0;
  return CachedWallNow() + adjust;
}

// A random signed 64-bit number in decimal; empty when the system gives no
// random bytes.
std::string DrawConfirmId() {
  int64_t id = 0;
  if (!FillCryptoRandomBytes(&id, sizeof id)) return std::string();
  return std::to_string(id);
}

}  // namespace

std::string ManagedClient::SendMessage(const BencodedDict& message, bool confirmation) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!Connect()) return std::string();
  if (state_ == ManagedClientState::DECLINED) return std::string();
  if (IsAwaitingApproval()) {
    const std::string type = message.GetString("m");
    if (type != "ping" && type != "id") return std::string();
  }
  if (!socket_) return std::string();
  BencodedDict copy = message;
  if (!copy.Find("ts")) copy.SetInt64("ts", MessageTime());
  std::string confirm_id;
  if (confirmation) {
    confirm_id = DrawConfirmId();
    copy.SetStringObj("confirmId", confirm_id);
  }
  const std::string json = copy.ToJson();
  LogSelf(kLogAgentMessages, "sending message: %s", MaskAgentMessageForLog(json).c_str());
  ArenaSpan span = ArenaSpan::NewHeap(kFrontRoom + json.size());
  span.Consume(kFrontRoom);
  if (!json.empty()) memcpy(span.data(), json.data(), json.size());
  socket_->Send(std::move(span));
  return confirm_id;
}

void ManagedClient::SendWithConfirmation(const BencodedDict& message, PendingReply::ReplyCallback reply,
                                         PendingReply::TimeoutCallback timeout) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::string id = SendMessage(message, true);
  if (!reply && !timeout) return;
  if (auto found = pending_replies_.find(id); found != pending_replies_.end()) {
    LogSelf(kLogAgentWarning, "Found duplication of message id %s", id.c_str());
    LOG_ASSERT(false);
    PendingReply old = std::move(found->second);
    pending_replies_.erase(found);
    old.Timeout();
  }
  pending_replies_.insert_or_assign(id, PendingReply(CachedNow() + PendingReply::kTimeoutSeconds, std::move(reply),
                                                     std::move(timeout)));
}

ManagedClient::EventsSender ManagedClient::GetEventsSenderFunc() {
  return [weak = weak_from_this()](const BencodedDict& message, PendingReply::ReplyCallback reply,
                                   PendingReply::TimeoutCallback timeout) {
    if (std::shared_ptr<ManagedClient> client = weak.lock()) {
      client->SendWithConfirmation(message, std::move(reply), std::move(timeout));
    }
  };
}

void ManagedClient::OnConfirmMessage(const BencodedDict& message) {
  const std::string id = message.GetString("id");
  if (id.empty()) {
    LogSelf(kLogAgentMessages, "Got invalid delivery confirmation message");
    return;
  }
  LogSelf(kLogAgentMessages, "Got delivery confirmation message for msgId=%s", id.c_str());
  const auto found = pending_replies_.find(id);
  if (found == pending_replies_.end()) {
    LogSelf(kLogAgentMessages, "Delivery confirmation handler not found");
    return;
  }
  // The callback may send, and so register, again: the entry leaves first.
  PendingReply reply = std::move(found->second);
  pending_replies_.erase(found);
  reply.Reply(message.GetDictConst("data"));
}

void ManagedClient::ExpirePendingReplies(bool all) {
  const int64_t now = CachedNow();
  // Timeout callbacks may send and register again: the taken entries leave
  // the map before any of them runs.
  std::vector<PendingReply> taken;
  for (auto it = pending_replies_.begin(); it != pending_replies_.end();) {
    if (all || it->second.IsDue(now)) {
      taken.push_back(std::move(it->second));
      it = pending_replies_.erase(it);
    } else {
      ++it;
    }
  }
  for (PendingReply& reply : taken) reply.Timeout();
}

void ManagedClient::ResolveSharedPreferences(BencodedDict& policy) const {
  ZUZA_DCHECK_CORE_LOCKED();
  BencodedDict* folders = policy.GetDict("folders");
  if (!folders) return;
  BencodedList* items = folders->GetList("items");
  if (!items) return;
  const BencodedDict* shared = folders->GetDictConst("preferences");
  for (size_t i = 0; i < items->Size(); ++i) {
    BencodedDict* item = items->GetDict(i);
    if (!item) return;
    const BencEntity* preferences = item->Find("preferences");
    if (!preferences || !preferences->IsString()) continue;
    const std::string name = item->GetString("preferences");
    const BencodedDict* named = shared ? shared->GetDictConst(name.c_str()) : nullptr;
    if (!named) {
      LogSelf(kLogAgentWarning, "shared preference %S not found", name.c_str());
      return;
    }
    const BencodedDict copy = *named;
    item->Remove("preferences");
    item->SetCopy("preferences", BencView(copy));
  }
}

void ManagedClient::OnSocketMessage(VavoMessageSocket* socket, std::string_view bytes) {
  if (socket) socket->SetTimerInterval(static_cast<uint32_t>(3 * ping_interval_));
  std::optional<BencEntity> parsed = ParseJsonValue(bytes, kMaxMessageDepth);
  if (!parsed) {
    Log(kLogAgentWarning, "skip received data: message could not be parsed");
    return;
  }
  const BencodedDict* message = parsed->AsDict();
  VavoManager* manager = GetVavoManager();
  if (manager && manager->IsShuttingDown()) {
    Log(kLogAgentInfo, "skip received data message after VavoManager::Shutdown()");
    return;
  }
  if (!message || !message->Find("m")) {
    Log(kLogAgentWarning, "received invalid message");
    return;
  }
  const std::string type = message->GetString("m");
  Log(kLogAgentMessages, "received \"%S\" message: %s", type.c_str(),
      MaskAgentMessageForLog(message->ToJson()).c_str());
  DispatchMessage(*message, type);
}

void ManagedClient::DispatchMessage(const BencodedDict& message, std::string_view type) {
  // A server not approved yet may keep the agent waiting, approve or
  // decline it, and confirm what it sent; nothing it sends may change
  // what the agent does.
  if (first_approval_pending_ && type != "status" && type != "confirm" && type != "ping") {
    Log(kLogAgentWarning, "skip \"%s\" message before approval", std::string(type).c_str());
    return;
  }
  if (type == "policy") {
    if (CoreState* core_state = GetCoreState();
        core_state && core_state->HasError(VAVO_ERROR::SE_SETTINGS_NO_ACCESS, false)) {
      return;
    }
    BencodedDict policy = message;
    ResolveSharedPreferences(policy);
    ApplyPolicy(policy);
    context_.policy = std::move(policy);
    if (IsAwaitingApproval()) SetState(ManagedClientState::CONNECTED);
    SendStatus(true, nullptr);
  } else if (type == "status") {
    if (!ProcessStatusMessage(message) && socket_) {
      SetState(ManagedClientState::NOT_CONNECTED);
      DropSocket();
      if (connection_count_ <= 2) CheckConnection(true);
    }
  } else if (type == "ping") {
    Log(kLogAgentInfo, "Received ping message");
  } else if (type == "confirm") {
    OnConfirmMessage(message);
  } else if (type == "event") {
    ProcessEvent(message);
  } else if (type == "action") {
    if (actions_handler_) actions_handler_->ProcessAction(message);
  } else if (type == "action_cancel") {
    if (actions_handler_) SendMessage(actions_handler_->CancelAction(message), false);
  } else if (type == "vostrelCpu") {
    VostrelCpu::GetDispatcher()->ProcessCommand(message);
  } else {
    Log(kLogAgentError, "unsupported \"%S\" message type", std::string(type).c_str());
  }
}

}  // namespace zuza
