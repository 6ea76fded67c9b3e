#include "command_processor/basic_vavo_function.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "base/log.h"
#include "base/string.h"
#include "codec/benc_list.h"
#include "command_processor/log_masks.h"
#include "core/core_listeners.h"
#include "core/message_thread.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "files/path_lookup.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "platform/clock_cache.h"
#include "platform/os_info_posix.h"
#include "platform/path_macros.h"
#include "platform/util_posix.h"
#include "transfer/vostrel_cpu_vavo_folder.h"

namespace zuza {
namespace VostrelCpu {

namespace {

constexpr char kMalformed[] = "vavo command is incorrectly formatted";
// A hash that stays is tested again after this long.
constexpr int64_t kRecheckSeconds = 61;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// A listed path is joined to the location: it must stay below it.
bool IsSafeRelativePath(const std::string& path) {
  const PathVector components(path);
  if (components.IsAbsolute()) return false;
  return std::none_of(components.tokens.begin(), components.tokens.end(),
                      [](const std::string& token) { return token == ".."; });
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

}  // namespace

const std::array<std::string, 4>& MachineTraits() {
  static const auto* const traits = [] {
    const OSInfo info;
    return new std::array<std::string, 4>{info.sysname, info.machine, info.release, info.version};
  }();
  return *traits;
}

std::string ResolveFolderPath(const std::string& path) {
  const std::string expanded = ExpandPathMacros(path, {});
  if (expanded.starts_with("cloud:")) return expanded;
  return GetCanonicalPathString(expanded);
}

ByteVector SettledHash(const VostrelCpuVavoFolder::TreeHashAnswer& answer) {
  if (answer.busy) throw std::runtime_error(std::string(VostrelCpuVavoFolder::BusyText(*answer.busy)));
  return answer.hash;
}

BasicVavoFunction::BasicVavoFunction(const BencodedDict& command, ITaskCallback* callback,
                                     const char* secret_key)
    : AbstractRequest(command, callback) {
  Parse(command, secret_key);
}

BasicVavoFunction::~BasicVavoFunction() {
  BasicVavoFunction::Detach();
}

std::string BasicVavoFunction::ChooseLocation(const BencodedDict& opts) {
  const BencEntity* location = opts.Find("location");
  if (!location) throw std::runtime_error("Location attribute is missing");
  if (location->IsString()) return location->GetString();
  const BencodedDict* choices = location->AsDict();
  if (!choices) throw std::runtime_error("Location should be either string or dictionary");
  const std::array<std::string, 4>& traits = MachineTraits();
  for (const std::string& trait : traits) {
    for (const auto& [key, value] : *choices) {
      if (!EqualsNoCase(key, trait)) continue;
      if (!value.IsString()) throw std::runtime_error("Location should be a string");
      return value.GetString();
    }
  }
  throw std::runtime_error("No suitable location found for traits of this machine, traits=" +
                           Joined(std::vector<std::string>(traits.begin(), traits.end())));
}

void BasicVavoFunction::Parse(const BencodedDict& command, const char* secret_key) {
  const BencodedDict* opts = command.GetDictConst("opts");
  if (!opts) throw std::runtime_error(kMalformed);
  secret_ = opts->GetString(secret_key);
  location_ = CanonicalizePath(ExpandPathMacros(ChooseLocation(*opts), {}));
  if (const BencodedList* files = opts->GetListConst("files")) {
    auto list = std::make_shared<FileList>();
    for (size_t i = 0; i < files->Size(); ++i) {
      std::string path = files->GetString(i);
      if (!IsSafeRelativePath(path)) throw std::runtime_error(kMalformed);
      list->push_back(std::move(path));
    }
    files_ = std::move(list);
  }
  if (const BencodedDict* options = opts->GetDictConst("options")) folder_options_ = *options;
  retry_ = command.GetInt("retry");
  if (secret_.empty() || location_.empty()) throw std::runtime_error(kMalformed);
}

bool BasicVavoFunction::FilesEqual(const BasicVavoFunction& other) const {
  if (!files_ || !other.files_) return !files_ && !other.files_;
  return *files_ == *other.files_;
}

const AbstractRequest* BasicVavoFunction::ConflictsWith(const AbstractRequest& other) const {
  const auto* command = dynamic_cast<const BasicVavoFunction*>(&other);
  if (!command || command->location_ != location_) return nullptr;
  return command->secret_ != secret_ || !FilesEqual(*command) ? this : nullptr;
}

const AbstractRequest* BasicVavoFunction::IsSameCommand(const AbstractRequest& other) const {
  const auto* command = dynamic_cast<const BasicVavoFunction*>(&other);
  if (!command) return nullptr;
  return command->secret_ == secret_ && command->location_ == location_ && FilesEqual(*command) ? this
                                                                                                : nullptr;
}

BasicVavoFunction* BasicVavoFunction::FindPreviousCommand(const RequestList& active) const {
  for (const std::shared_ptr<AbstractRequest>& request : active) {
    if (request.get() == this) continue;
    if (request->ConflictsWith(*this))
      throw std::runtime_error("Location " + location_ + " is being used for other transfer");
    if (request->IsSameCommand(*this)) return dynamic_cast<BasicVavoFunction*>(request.get());
  }
  return nullptr;
}

bool BasicVavoFunction::Execute(RequestList& active) {
  if (BasicVavoFunction* earlier = FindPreviousCommand(active)) {
    if (!Supersedes(*earlier))
      throw std::runtime_error("Zuza message for " + location_ + " is expired, ignored");
    VostrelCpuVavoFolder* folder = earlier->GetFolder();
    earlier->Cancel(false);
    if (!folder) throw std::runtime_error("Failed creating sync folder at " + location_ + " err=0");
    folder_ = folder;
    LogMaskedStrict(kLogCpuJob, "Reusing existing folder id=%Lu from previous command", folder_->GetId());
  } else {
    folder_ = CreateFolder();
  }
  recorded_hash_ = folder_->GetTreeHash();
  folder_->AddListener(CoreListenerEntry(this, kListenerName));
  SelectFiles();
  return !CheckCompletion(folder_);
}

VostrelCpuVavoFolder* BasicVavoFunction::CreateFolder() {
  VavoFolder* made = callback()->GetOrCreateVavoFolder(
      secret_, location_, [this](BencodedDict& policy) { FillFolderPolicy(policy); });
  // Only the command processor's own kind of folder tells when it has
  // settled.
  auto* folder = dynamic_cast<VostrelCpuVavoFolder*>(made);
  if (!folder) throw std::runtime_error("Failed creating sync folder at " + location_ + " err=0");
  if (files_) {
    if (const std::shared_ptr<VavoFilesController>& controller = folder->GetFilesController())
      controller->SetPathForDiskIO(location_);
  }
  recorded_hash_ = folder->GetTreeHash();
  // The key's id, never the secret.
  const std::shared_ptr<FolderKey>& key = folder->GetKey();
  LogMaskedStrict(kLogCpuJob, "Added new folder key=%s location=%s id=%Lu",
                  key ? key->GetKeyIdHex().c_str() : "", location_.c_str(), folder->GetId());
  return folder;
}

void BasicVavoFunction::FillFolderPolicy(BencodedDict& policy) const {
  policy.SetText("path", location_);
  policy.SetText("secret", secret_);
  BencodedDict* prefs = policy.AddDict("preferences");
  if (!prefs) {
    policy.Remove("preferences");
    prefs = policy.AddDict("preferences");
  }
  for (const auto& [key, value] : folder_options_) prefs->SetCopy(key.c_str(), BencView(value));
  if (files_) {
    prefs->SetInt("vavo_level", 1);
    prefs->SetInt("enable_placeholders", 0);
  }
}

void BasicVavoFunction::SelectFiles() {
  if (!files_ || !folder_) return;
  const std::shared_ptr<VavoFilesController>& controller = folder_->GetFilesController();
  if (!controller || controller->GetTree().GetTreeHash().empty() || !controller->IsQueueIdle()) {
    LogMaskedStrict(kLogCpuJob, "Folder id=%Lu waits for tree hash in order to start selecting files",
                    folder_->GetId());
    return;
  }
  std::vector<std::string> missing;
  for (const std::string& path : *files_) {
    VavoNode* node = controller->GetTree().FindNode(path);
    VavoFileEntry* entry = node ? node->GetData() : nullptr;
    if (!entry) {
      missing.push_back(path);
      continue;
    }
    if (entry->IsSelectedForDownload()) continue;
    const std::string destination = JoinPath(location_, path);
    LogMaskedStrict(kLogCpuJob, "Folder id=%Lu: selected file=%s to be downloaded to %s", folder_->GetId(),
                    path.c_str(), destination.c_str());
    if (entry->type == EntryType::kFolder) entry->SetSelectChildrenForDownload(true);
    controller->SelectFileForDownload(entry, destination);
  }
  if (!missing.empty()) throw std::runtime_error("Files are unavailable on remote peer: " + Joined(missing));
}

void BasicVavoFunction::StopListening() {
  if (folder_) folder_->RemoveListener(this);
}

void BasicVavoFunction::Detach() {
  StopListening();
  folder_ = nullptr;
}

void BasicVavoFunction::Cancel(bool remove_folder) {
  VostrelCpuVavoFolder* folder = folder_;
  Detach();
  if (remove_folder && folder) callback()->RemoveFolder(folder);
  callback()->RemoveRequest(std::shared_ptr<AbstractRequest>(weak_from_this()));
}

void BasicVavoFunction::OnLocalTreeChanged(BaseTransfer* transfer) {
  if (!folder_ || transfer != folder_) return;
  // The reply may drop the last reference to this command.
  const std::shared_ptr<AbstractRequest> self = shared_from_this();
  CheckCompletion(folder_);
}

void BasicVavoFunction::OnFileDownloadCompleted(const VavoFileEntry& /*file*/, BaseTransfer* transfer,
                                                bool /*flag*/) {
  if (!folder_ || transfer != folder_) return;
  const std::shared_ptr<AbstractRequest> self = shared_from_this();
  OnDownloadCompleted();
}

void BasicVavoFunction::OnDownloadCompleted() {
  CheckCompletion(folder_);
}

void BasicVavoFunction::OnTransferJobEvent(BaseTransfer* transfer) {
  if (!folder_ || transfer != folder_) return;
  const std::shared_ptr<AbstractRequest> self = shared_from_this();
  try {
    SelectFiles();
  } catch (const std::exception& error) {
    Detach();
    CompleteWithError(error.what());
  }
}

void BasicVavoFunction::OnVavoFolderDestroyed(BaseTransfer* transfer) {
  // The folder goes whoever removes it: the command must not keep it.
  if (folder_ && transfer == folder_) Detach();
}

TimedBasicVavoFunction::TimedBasicVavoFunction(const BencodedDict& command, ITaskCallback* callback,
                                               const char* secret_key)
    : BasicVavoFunction(command, callback, secret_key) {
  // The task is listed only while the command is armed.
  GetVavoMessageThread()->RemoveTask(this);
}

TimedBasicVavoFunction::~TimedBasicVavoFunction() {
  Unlist();
  armed_ = false;
}

void TimedBasicVavoFunction::Unlist() {
  if (!listed_) return;
  GetVavoMessageThread()->RemoveTask(this);
  listed_ = false;
}

bool TimedBasicVavoFunction::Arm(bool keep) {
  armed_ = keep;
  if (armed_ && !listed_) {
    GetVavoMessageThread()->AddTask(this);
    listed_ = true;
  }
  return armed_;
}

bool TimedBasicVavoFunction::Execute(RequestList& active) {
  return Arm(BasicVavoFunction::Execute(active));
}

void TimedBasicVavoFunction::Detach() {
  Unlist();
  BasicVavoFunction::Detach();
}

void TimedBasicVavoFunction::NoteCheck() {
  last_check_ = CachedNow();
}

bool TimedBasicVavoFunction::CheckCompletion(VostrelCpuVavoFolder* folder) {
  NoteCheck();
  try {
    return CheckFolderHash(folder);
  } catch (const std::exception&) {
    return false;
  }
}

bool TimedBasicVavoFunction::CheckFolderHash(VostrelCpuVavoFolder* folder) {
  const ByteVector hash = GetFolderHash(folder);
  if (hash.empty() || hash == RecordedHash()) {
    LogMaskedStrict(kLogCpuRequest, "Folder id=%Lu hash remains=%O, keep quiet", folder->GetId(),
                    Printable(hash));
    return false;
  }
  RecordedHash() = hash;
  StopListening();
  Complete(hash.ToString());
  return true;
}

void TimedBasicVavoFunction::OnSecondsTick() {
  if (!armed_ || !GetFolder() || CachedNow() - last_check_ < kRecheckSeconds) return;
  const std::shared_ptr<AbstractRequest> self = shared_from_this();
  CheckCompletion(GetFolder());
}

}  // namespace VostrelCpu
}  // namespace zuza
