// The scanner's life, its folder registry and the notifier subscriptions.

#include "folder_scanner/vavo_folder_scanner.h"

#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "files/path_vector.h"
#include "folder_scanner/fs_event_subscriber.h"
#include "settings/storage_path.h"

namespace zuza {

namespace {

// Reported even where the built-in ignore patterns cover them: edits of the
// folders' list files and their status and access-list markers.
constexpr const char* kExceptions[] = {"IgnoreList", "StreamsList", "transfer_job_status.txt",
                                       "root_acl_entry"};

template <typename Node, typename Visit>
void VisitPostOrder(const Node* node, const Visit& visit) {
  for (const Node* child : node->GetChildren()) {
    VisitPostOrder(child, visit);
    visit(child);
  }
}

template <typename Node, typename Visit>
void VisitPreOrder(const Node* node, const Visit& visit) {
  visit(node);
  for (const Node* child : node->GetChildren()) VisitPreOrder(child, visit);
}

}  // namespace

VavoFolderScanner::VavoFolderScanner() {
  ignore_list.AddDefaults();
  folders.CreateRoot("");
  notifier_ = std::make_unique<VavoFolderNotify>(this);
  for (const char* pattern : kExceptions) exceptions.AddPattern(pattern);
  if (std::optional<std::string> path = GetStorageFilePath(CustomDelaysList::kFileName))
    custom_delays.SetFile(*path);
}

VavoFolderScanner::~VavoFolderScanner() {
  notifier_.reset();
  LogMaskedStrict(kLogScanner, "VavoFolderScanner: shut down");
}

VavoFolderScanner::Node* VavoFolderScanner::FindNode(std::string_view path) const {
  Node* node = folders.GetRoot();
  for (const std::string& component : PathVector(path, '/').tokens) {
    node = node->FindChild(component);
    if (!node) return nullptr;
  }
  return node;
}

bool VavoFolderScanner::HasHolderAbove(const Node* node) {
  for (const Node* above = node->GetParent(); above && above->GetParent(); above = above->GetParent()) {
    if (above->GetData()) return true;
  }
  return false;
}

void VavoFolderScanner::SetHolder(Node* node, std::shared_ptr<FsEventSubscriber> controller) {
  FCHolder* holder = controller ? TreeNew<FCHolder>(nullptr, FCHolder{std::move(controller)}) : nullptr;
  TreeDelete(static_cast<BaseAllocator*>(nullptr), node->SetData(holder));
}

std::vector<std::shared_ptr<FsEventSubscriber>> VavoFolderScanner::ControllersBelow(const Node* node) {
  std::vector<std::shared_ptr<FsEventSubscriber>> found;
  VisitPostOrder(node, [&](const Node* below) {
    if (const FCHolder* holder = below->GetData()) found.push_back(holder->controller);
  });
  return found;
}

void VavoFolderScanner::AddFilesController(const std::string& path,
                                           std::shared_ptr<FsEventSubscriber> controller,
                                           bool subscribe_recursively) {
  std::lock_guard<std::mutex> lock(folders_mutex);
  Node* node = folders.GetRoot();
  for (const std::string& component : PathVector(path, '/').tokens) node = folders.AddChild(node, component);
  SetHolder(node, std::move(controller));
  for (const Node* above = node->GetParent(); above && above->GetParent(); above = above->GetParent()) {
    if (const FCHolder* holder = above->GetData()) {
      LogMaskedStrict(kLogScanner,
                      "VavoFolderScanner: Not adding notifier for \"%s\", found parent path \"%s\"",
                      path.c_str(), holder->controller->GetVavoPath().c_str());
      return;
    }
  }
  for (const std::shared_ptr<FsEventSubscriber>& below : ControllersBelow(node)) {
    const std::string below_path = below->GetVavoPath();
    LogMaskedStrict(kLogScanner, "VavoFolderScanner: Removing notifier \"%s\"", below_path.c_str());
    notifier_->RemoveFolder(below_path);
  }
  LogMaskedStrict(kLogScanner,
                  "VavoFolderScanner: Adding notifier \"%s\", name \"%s\", subscribe_recursively = %d",
                  path.c_str(), path.c_str(), subscribe_recursively ? 1 : 0);
  notifier_->Subscribe(path, subscribe_recursively);
}

void VavoFolderScanner::RemoveFilesController(const FsEventSubscriber& controller) {
  const std::string path = controller.GetVavoPath();
  std::lock_guard<std::mutex> lock(folders_mutex);
  Node* node = FindNode(path);
  // A folder registered at the path since must keep its place.
  if (!node || !node->GetData() || node->GetData()->controller.get() != &controller) return;
  SetHolder(node, nullptr);
  const bool had_own_subscription = !HasHolderAbove(node);
  // The notifier's removal drops every watch below the path as well, so it
  // goes first and the folders below are subscribed after it.
  if (had_own_subscription) {
    LogMaskedStrict(kLogScanner, "VavoFolderScanner: Removing notifier \"%s\"", path.c_str());
    notifier_->RemoveFolder(path);
  }
  std::vector<std::string> uncovered;
  VisitPreOrder(static_cast<const Node*>(node), [&](const Node* below) {
    if (const FCHolder* holder = below->GetData(); holder && !HasHolderAbove(below))
      uncovered.push_back(holder->controller->GetVavoPath());
  });
  for (const std::string& below_path : uncovered) {
    LogMaskedStrict(kLogScanner, "VavoFolderScanner: Adding notifier \"%s\"", below_path.c_str());
    notifier_->Subscribe(below_path, true);
  }
}

bool VavoFolderScanner::HasNestedFolders(std::string_view path) {
  if (path.empty() || IsCloudPath(path)) return false;
  std::lock_guard<std::mutex> lock(folders_mutex);
  const Node* node = FindNode(path);
  if (!node) return false;
  if (HasHolderAbove(node)) return true;
  bool below = false;
  VisitPostOrder(node, [&](const Node* child) { below = below || child->GetData(); });
  return below;
}

bool VavoFolderScanner::IsPathIgnored(const std::string& path) {
  std::lock_guard<std::mutex> lock(folders_mutex);
  const Node* node = folders.GetRoot();
  for (const std::string& component : PathVector(path, '/').tokens) {
    node = node->FindChild(component);
    if (!node) return true;
    if (const FCHolder* holder = node->GetData(); holder && !holder->controller->IsPathIgnored(path))
      return false;
  }
  return true;
}

}  // namespace zuza
