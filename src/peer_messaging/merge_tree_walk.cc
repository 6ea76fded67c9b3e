#include "peer_messaging/merge_tree_walk.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <limits>
#include <set>
#include <span>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/peer_version.h"
#include "identity/vavo_secret.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// Older peers take every pattern in one "get_files"; beyond this many the
// rest are dropped rather than sent in one unbounded message.
constexpr size_t kMaxOldPeerPatterns = 100000;
constexpr size_t kSignatureSize = 64;

std::string_view StringBytes(const BencEntity* value) {
  size_t length = 0;
  const char* bytes = value ? value->GetStringPtr(&length) : nullptr;
  return bytes ? std::string_view(bytes, length) : std::string_view();
}

// The path of a child of a node: node paths begin with "/" and the root is
// "/" itself.
std::string JoinChild(const std::string& path, std::string_view name) {
  std::string joined = path == "/" ? std::string() : path;
  joined += '/';
  joined += name;
  return joined;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// 64-bit counts are written as bencoded integers whatever their size.
void SetCount(BencodedDict* dict, const char* key, uint64_t value) {
  dict->SetInt64(key, static_cast<int64_t>(value));
}

}  // namespace

MergeTreeWalk::MergeTreeWalk(MergeWalkContext context) : context_(std::move(context)) {
  LOG_ASSERT(context_.tree && context_.folder_key && context_.settings);
}

MergeTreeWalk::~MergeTreeWalk() = default;

void MergeTreeWalk::Log(const char* format, ...) const {
  if (!context_.log) return;
  va_list args;
  va_start(args, format);
  const std::string text = VFormatString(format, args);
  va_end(args);
  context_.log(text.c_str());
}

uint32_t MergeTreeWalk::MaxFiles() const {
  return static_cast<uint32_t>(std::max(1, context_.settings->Get<int32_t>(kMergeMaxMessageFiles)));
}

uint32_t MergeTreeWalk::MaxNodes() const {
  return static_cast<uint32_t>(std::max(1, context_.settings->Get<int32_t>(kMergeMaxMessageNodes)));
}

uint32_t MergeTreeWalk::MaxRequests() const {
  return static_cast<uint32_t>(std::max(1, context_.settings->Get<int32_t>(kMergeMaxMessageRequests)));
}

bool MergeTreeWalk::NewNodeRequests() const {
  return PeerVersion::AtLeast2_7_0(context_.peer_version);
}

const char* MergeTreeWalk::RecursiveMarker() const {
  return PeerVersion::AtLeast2_4_1(context_.peer_version) ? "//" : "*";
}

void MergeTreeWalk::StartAtRoot() {
  pending_.try_emplace("/");
}

bool MergeTreeWalk::HasPendingWork() const {
  return !pending_.empty() || !paths_to_request_.empty() || !file_patterns_.empty() ||
         !entries_to_send_.empty();
}

std::vector<VavoFileEntry> MergeTreeWalk::TakeReceivedEntries() {
  std::vector<VavoFileEntry> taken = std::move(received_);
  received_.clear();
  return taken;
}

void MergeTreeWalk::QueueFilePattern(std::string pattern) {
  file_patterns_.push_back(std::move(pattern));
}

// ---- node walk ----

void MergeTreeWalk::WriteGetNodes(BencodedDict* reply) {
  Log("sending get_nodes message");
  reply->SetStringObj("m", "get_nodes");
  BencodedList* paths = reply->AddList("paths");
  // Here a setting below 1 leaves the request unbounded: the pending paths
  // are all known nodes, so the message stays as large as the tree allows.
  const int32_t limit = context_.settings->Get<int32_t>(kMergeMaxMessageRequests);
  const bool as_dicts = NewNodeRequests();
  int64_t written = 0;
  for (const auto& [path, record] : pending_) {
    if (limit >= 1 && written >= limit) break;
    if (as_dicts) {
      BencodedDict* item = paths->AddDict();
      item->Insert("path", BencEntity::MakeString(path.data(), static_cast<ptrdiff_t>(path.size())));
      if (record.count != 0) SetCount(item, "from", record.count);
    } else {
      paths->AppendString(path.data(), static_cast<ptrdiff_t>(path.size()));
    }
    ++written;
  }
}

MergeReply MergeTreeWalk::OnGetNodes(const BencodedDict& message, BencodedDict* reply) {
  reply->SetStringObj("m", "nodes");
  BencodedDict* nodes = reply->AddDict("nodes");
  const BencodedList* paths = message.GetListConst("paths");
  if (!paths) return MergeReply::kBadMessage;
  const uint64_t per_node = NewNodeRequests() ? MaxNodes() : std::numeric_limits<uint64_t>::max();
  const uint64_t budget = MaxNodes();
  const HashProvider& provider = context_.tree->GetHashProvider();
  uint64_t total = 0;
  for (size_t i = 0; i < paths->Size(); ++i) {
    const BencEntity* item = paths->At(i);
    std::string path;
    int64_t from = 0;
    if (item->IsString()) {
      path = StringBytes(item);
    } else if (const BencodedDict* dict = item->AsDict()) {
      // A request without a path would name the root by accident.
      const BencEntity* value = dict->Find("path");
      if (!value || !value->IsString()) return MergeReply::kBadMessage;
      path = StringBytes(value);
      from = dict->GetInt64("from");
    } else {
      return MergeReply::kBadMessage;
    }
    const VavoNode* node = context_.tree->FindNode(path);
    Log("processing get_nodes message for %s (from: %Ld)", path.c_str(), static_cast<long long>(from));
    if (!node) {
      Log("Unable to find entry for path \"%s\"", path.c_str());
      return MergeReply::kBadMessage;
    }
    BencodedDict answer;
    VavoFileEntryTree::WriteHashToDict(answer, "file", node->GetHash().Bytes(), context_.node_hash_size);
    BencodedDict* children = answer.AddDict("children");
    const auto& list = node->GetChildren();
    const uint64_t count = list.GetCount();
    SetCount(&answer, "offset", static_cast<uint64_t>(from));
    if (from >= 0 && static_cast<uint64_t>(from) < count) {
      const uint64_t start = static_cast<uint64_t>(from);
      const uint64_t written = std::min(per_node, count - start);
      for (uint64_t at = start; at < start + written; ++at) {
        const auto* child = static_cast<const VavoNode*>(list[static_cast<uint32_t>(at)]);
        const ByteVector hash = child->GetCombinedHash(provider);
        BencodedDict holder;
        VavoFileEntryTree::WriteHashToDict(holder, "h", std::span<const uint8_t>(hash.data(), hash.size()),
                                           context_.node_hash_size);
        const char* name = child->GetName();
        children->Insert(std::string_view(name), std::move(*holder.Find("h")));
      }
      if (start + written < count) SetCount(&answer, "more", count - (start + written));
      total += written;
    }
    nodes->Insert(std::string_view(path), BencEntity(std::move(answer)));
    if (total > budget) {
      Log("too many nodes to send %Lu, stopping at %s", static_cast<unsigned long long>(total), path.c_str());
      return MergeReply::kReplied;
    }
  }
  return MergeReply::kReplied;
}

MergeReply MergeTreeWalk::OnNodes(const BencodedDict& message, BencodedDict* reply) {
  const BencodedDict* nodes = message.GetDictConst("nodes");
  if (!nodes) return MergeReply::kBadMessage;
  // Paths that became pending while this message is read were never asked
  // for: the peer may not answer them in the same breath.
  std::set<std::string> added;
  for (const auto& [key, value] : *nodes) {
    const std::string& path = key;
    const BencodedDict* page = value.AsDict();
    auto found = pending_.find(path);
    if (path.empty() || !page || found == pending_.end() || added.count(path)) return MergeReply::kBadMessage;
    PendingNode& record = found->second;
    const int64_t more = page->GetInt64("more");
    if (const BencEntity* children_value = page->Find("children")) {
      const BencodedDict* children = children_value->AsDict();
      if (!children) return MergeReply::kBadMessage;
      for (const auto& [name, hash] : *children) {
        if (!hash.IsString()) return MergeReply::kBadMessage;
      }
      if (record.count == 0) {
        record.children.clear();
        const BencEntity* file = page->Find("file");
        record.has_file = file && file->IsString();
        record.file = record.has_file ? file->GetBytes() : ByteVector();
      }
      for (const auto& [name, hash] : *children) {
        record.children.try_emplace(name, hash.GetBytes());
      }
      record.count += static_cast<uint32_t>(children->Size());
    }
    record.more =
        more > 0 ? static_cast<uint32_t>(std::min<int64_t>(more, std::numeric_limits<uint32_t>::max())) : 0;
    Log("processing nodes message for %s (%u/%u)", path.c_str(), record.count, record.more);
    if (record.more > 0) continue;
    const PendingNode complete = std::move(record);
    pending_.erase(found);
    if (!CompareNode(path, complete, &added)) return MergeReply::kBadMessage;
  }
  if (!pending_.empty()) {
    WriteGetNodes(reply);
  } else if (!paths_to_request_.empty()) {
    WriteGetFiles(reply);
  } else if (!file_patterns_.empty()) {
    SendFiles(reply);
  } else {
    return MergeReply::kNoReply;
  }
  return MergeReply::kReplied;
}

bool MergeTreeWalk::CompareNode(const std::string& path, const PendingNode& node,
                                std::set<std::string>* added) {
  const VavoNode* local = context_.tree->FindNode(path);
  if (!local || !node.has_file || node.file.empty()) return false;
  if (!VavoFileEntryTree::HashEquals(std::span<const uint8_t>(node.file.data(), node.file.size()),
                                     local->GetHash().ToBytes())) {
    Log("will request files for %s", path.c_str());
    paths_to_request_.push_back(path);
  }
  const char* marker = RecursiveMarker();
  const HashProvider& provider = context_.tree->GetHashProvider();
  for (const auto& [name, hash] : node.children) {
    if (name.empty()) return false;
    const VavoNode* child = local->FindChild(name);
    if (!child) {
      std::string pattern = JoinChild(path, name) + marker;
      Log("will request files for %s", pattern.c_str());
      paths_to_request_.push_back(std::move(pattern));
      continue;
    }
    if (child->GetCombinedHash(provider) != hash) {
      std::string child_path = JoinChild(path, name);
      Log("will request nodes for %s", child_path.c_str());
      if (pending_.try_emplace(child_path).second) added->insert(std::move(child_path));
    }
  }
  for (const auto* child : local->GetChildren()) {
    const std::string name = child->GetName();
    if (node.children.count(name)) continue;
    std::string pattern = JoinChild(path, name) + marker;
    Log("will send files for %s", pattern.c_str());
    file_patterns_.push_back(std::move(pattern));
  }
  return true;
}

// ---- file exchange ----

void MergeTreeWalk::WriteGetFiles(BencodedDict* reply) {
  Log("sending get_files message");
  reply->SetStringObj("m", "get_files");
  BencodedList* paths = reply->AddList("paths");
  size_t take = paths_to_request_.size();
  if (NewNodeRequests()) {
    take = std::min<size_t>(take, MaxRequests());
  } else if (take > kMaxOldPeerPatterns) {
    paths_to_request_.resize(kMaxOldPeerPatterns);
    take = kMaxOldPeerPatterns;
  }
  for (size_t i = 0; i < take; ++i) {
    const std::string& pattern = paths_to_request_.front();
    paths->AppendString(pattern.data(), static_cast<ptrdiff_t>(pattern.size()));
    paths_to_request_.pop_front();
  }
}

MergeReply MergeTreeWalk::OnGetFiles(const BencodedDict& message, BencodedDict* reply) {
  const BencodedList* paths = message.GetListConst("paths");
  if (!paths) return MergeReply::kBadMessage;
  Log("processing get_files message with %Lu paths", static_cast<unsigned long long>(paths->Size()));
  const size_t queued_before = entries_to_send_.size();
  for (size_t i = 0; i < paths->Size(); ++i) {
    const BencEntity* item = paths->At(i);
    if (!item->IsString()) {
      // A bad message queues none of its patterns.
      entries_to_send_.erase(entries_to_send_.begin() + static_cast<std::ptrdiff_t>(queued_before),
                             entries_to_send_.end());
      return MergeReply::kBadMessage;
    }
    const std::string pattern(StringBytes(item));
    Log("will send files for %s", pattern.c_str());
    CollectPattern(pattern);
  }
  SortAndPage(reply);
  return MergeReply::kReplied;
}

void MergeTreeWalk::CollectPattern(const std::string& pattern) {
  const bool new_peer = PeerVersion::AtLeast2_4_1(context_.peer_version);
  // For older peers "*" closes a recursive request; newer ones treat it as
  // part of the name.
  const bool with_node = EndsWith(pattern, "//") || (!new_peer && EndsWith(pattern, "*"));
  const bool below_only = !with_node && EndsWith(pattern, "/");
  std::string_view lookup = pattern;
  if (with_node && !new_peer) lookup.remove_suffix(1);
  VavoNode* node = context_.tree->FindNode(lookup);
  if (!node) {
    Log("get_files - no entries for path \"%s\"", pattern.c_str());
    return;
  }
  if (!with_node && !below_only) {
    if (VavoFileEntry* entry = node->GetData()) entries_to_send_.emplace_back(entry);
    return;
  }
  // The walk of a root starts at its first child; any other node comes
  // first and is skipped for a "/" pattern.
  VavoNodeBase<VavoFileEntry>::_d_iterator it(node);
  if (below_only && !it.AtEnd() && it.Get() == node) ++it;
  for (; !it.AtEnd(); ++it) {
    if (VavoFileEntry* entry = it.Get()->GetData()) entries_to_send_.emplace_back(entry);
  }
}

void MergeTreeWalk::SendFiles(BencodedDict* reply) {
  for (const std::string& pattern : file_patterns_) CollectPattern(pattern);
  file_patterns_.clear();
  SortAndPage(reply);
}

void MergeTreeWalk::SortAndPage(BencodedDict* reply) {
  // Parents before their children, so that the receiver always has the
  // directory of an entry it applies; otherwise in the order queued.
  // Entries gone since they were queued sort first and are skipped by the
  // page. A state sync queues the whole tree here: the queue is sorted in
  // place by counting its depths, as a sorted copy beside it held every
  // reference two and three times over.
  const size_t count = entries_to_send_.size();
  std::vector<size_t> place(count);
  std::vector<size_t> starts;
  for (size_t i = 0; i < count; ++i) {
    const VavoFileEntry* entry = entries_to_send_[i].Resolve();
    place[i] = entry ? static_cast<size_t>(entry->GetDepth()) : 0;
    if (place[i] >= starts.size()) starts.resize(place[i] + 1, 0);
    ++starts[place[i]];
  }
  size_t next = 0;
  for (size_t& start : starts) next += std::exchange(start, next);
  for (size_t& at : place) at = starts[at]++;
  for (size_t i = 0; i < count; ++i) {
    while (place[i] != i) {
      const size_t to = place[i];
      std::swap(entries_to_send_[i], entries_to_send_[to]);
      std::swap(place[i], place[to]);
    }
  }
  WritePage(reply);
}

void MergeTreeWalk::WritePage(BencodedDict* reply) {
  reply->SetStringObj("m", "files");
  BencodedList* files = reply->AddList("files");
  const uint32_t page = MaxFiles();
  for (uint32_t sent = 0; sent < page && !entries_to_send_.empty();) {
    const VavoFileEntryRef ref = entries_to_send_.front();
    entries_to_send_.pop_front();
    const VavoFileEntry* entry = ref.Resolve();
    if (!entry) continue;
    entry->ToPeerDict(*files->AddDict(), context_.second_tree, *context_.folder_key);
    ++sent;
  }
  if (!entries_to_send_.empty()) SetCount(reply, "more", entries_to_send_.size());
}

MergeReply MergeTreeWalk::OnGetFilesNext(BencodedDict* reply) {
  WritePage(reply);
  return MergeReply::kReplied;
}

bool MergeTreeWalk::SameVersion(const VavoFileEntry& local, const VavoFileEntry& remote) const {
  if (!std::ranges::equal(local.GetSig(), remote.GetSig())) return false;
  if (local.HasSig()) return true;
  // Folders whose secret cannot sign carry all-zero signatures on every
  // device, so equal signatures say nothing there: such versions are the
  // same when their peer dictionaries are.
  const FolderKey& key = *context_.folder_key;
  const HashProvider& provider = key.GetHashProvider();
  std::shared_ptr<VavoSecret> secret = context_.second_tree ? key.GetSecret() : nullptr;
  if (secret) {
    return local.DigestEncryptedMainDict(*secret, provider) ==
           remote.DigestEncryptedMainDict(*secret, provider);
  }
  return local.DigestMainDict(provider) == remote.DigestMainDict(provider);
}

VavoFileEntry* MergeTreeWalk::FindLocal(const VavoFileEntry& remote) const {
  std::vector<std::string> components = remote.GetPathVector().tokens;
  if (context_.second_tree) {
    // The index is keyed by enciphered names. A device with the key has
    // deciphered the peer's names; one without kept them as they came.
    const VavoFileEntry::Extra* extra = remote.GetExtra();
    const bool deciphered = !extra || extra->epart.empty();
    std::shared_ptr<VavoSecret> secret =
        context_.folder_key->HasEncryptionKey() ? context_.folder_key->GetSecret() : nullptr;
    if (secret && deciphered) {
      TokenVector encrypted;
      remote.GetEncryptedPath(encrypted, *secret);
      components = std::move(encrypted.tokens);
    }
  }
  if (components.empty()) return nullptr;
  VavoNode* node = context_.tree->GetRoot();
  for (const std::string& name : components) {
    node = node->FindChild(name);
    if (!node) return nullptr;
  }
  return node->GetData();
}

MergeReply MergeTreeWalk::OnFiles(const BencodedDict& message, BencodedDict* reply) {
  const BencodedList* files = message.GetListConst("files");
  const BencEntity* sig = message.Find("sig");
  if (!files || (sig && (!sig->IsString() || StringBytes(sig).size() != kSignatureSize))) {
    received_.clear();
    return MergeReply::kBadMessage;
  }
  Log("processing files message with %Lu files", static_cast<unsigned long long>(files->Size()));
  PosixAclMode mode = PosixAclMode::kOff;
  char separator = '/';
  if (std::shared_ptr<VavoFilesController> controller = context_.files_controller.lock()) {
    mode = controller->GetPosixAclMode();
    separator = controller->separator();
  }
  const FolderKey& key = *context_.folder_key;
  // An entry has no cheap move: a list grown as it fills would copy every
  // entry received so far at each step.
  received_.reserve(received_.size() + files->Size());
  for (size_t i = 0; i < files->Size(); ++i) {
    const BencodedDict* dict = files->GetDictConst(i);
    if (!dict) {
      received_.clear();
      return MergeReply::kBadMessage;
    }
    VavoFileEntry remote =
        VavoFileEntry::ConstructFromPeerDict(key, context_.folder_path, *dict, mode, separator);
    if (remote.state != EntryState::kInvalid) {
      if (VavoFileEntry* local = FindLocal(remote)) {
        const bool local_wins = local->IsNewerThan(remote, key, context_.second_tree);
        const bool same_version = SameVersion(*local, remote);
        if (local_wins && !same_version) {
          Log("Local file %O is newer than remote t:%Ld/%Ld ot:%Lu/%Lu o:%H/%H", local->GetPathFmt().get(),
              static_cast<long long>(local->time), static_cast<long long>(remote.time),
              static_cast<unsigned long long>(local->otime), static_cast<unsigned long long>(remote.otime),
              local->owner.bytes().data(), remote.owner.bytes().data());
          const VavoNode* node = context_.second_tree ? local->encrypted_node : local->node;
          std::string path = "/" + (node ? node->GetPath('/') : local->GetPath());
          Log("will send file %s", path.c_str());
          file_patterns_.push_back(std::move(path));
          continue;
        }
        if (same_version) continue;
        Log("Local file %O is older than remote t:%Ld/%Ld ot:%Lu/%Lu o:%H/%H", local->GetPathFmt().get(),
            static_cast<long long>(local->time), static_cast<long long>(remote.time),
            static_cast<unsigned long long>(local->otime), static_cast<unsigned long long>(remote.otime),
            local->owner.bytes().data(), remote.owner.bytes().data());
      }
    }
    received_.push_back(std::move(remote));
    ++received_count_;
  }
  if (message.GetInt64("more") > 0) {
    reply->SetStringObj("m", "get_files_next");
  } else if (!paths_to_request_.empty()) {
    WriteGetFiles(reply);
  } else if (file_patterns_.empty()) {
    return MergeReply::kNoReply;
  } else {
    SendFiles(reply);
  }
  return MergeReply::kReplied;
}

}  // namespace zuza
