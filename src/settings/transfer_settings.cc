#include "settings/transfer_settings.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "settings/typed_val.h"

namespace zuza {

TransferSettings::TransferSettings(std::shared_ptr<TransferSettings> parent) : parent_(std::move(parent)) {
  if (parent_) {
    SpinWriteGuard hold(parent_->children_lock_);
    parent_->children_.push_back(this);
  }
}

TransferSettings::~TransferSettings() {
  if (parent_) {
    SpinWriteGuard hold(parent_->children_lock_);
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  for (auto& slot : values_) delete slot.load(std::memory_order_relaxed);
}

const TransferSettings* TransferSettings::Root() const {
  const TransferSettings* store = this;
  while (store->parent_) store = store->parent_.get();
  return store;
}

TransferSettings::BaseVal* TransferSettings::Held(size_t id) const {
  if (id >= kSettingCount) return nullptr;
  return values_[id].load(std::memory_order_acquire);
}

bool TransferSettings::HasLocalValue(size_t id) const {
  return Held(id) != nullptr;
}

const TransferSettings::BaseVal* TransferSettings::Lookup(size_t id) const {
  for (const TransferSettings* store = this; store; store = store->parent_.get()) {
    if (BaseVal* value = store->Held(id)) return value;
  }
  LOG_ASSERT(false);  // a registered root holds every id
  return nullptr;
}

template <typename T>
T TransferSettings::Get(size_t id) const {
  const BaseVal* value = Lookup(id);
  if (!value || !LOG_ASSERT(value->Type() == typeid(T))) return T{};
  return static_cast<const TypedVal<T>*>(value)->Get();
}

void TransferSettings::RetireValue(size_t id) {
  BaseVal* value = values_[id].exchange(nullptr, std::memory_order_acq_rel);
  if (value) retired_.emplace_back(value);
}

void TransferSettings::InstallValue(std::unique_ptr<BaseVal> value) {
  size_t id = value->id();
  if (!LOG_ASSERT(id < kSettingCount)) return;
  BaseVal* old = values_[id].exchange(value.release(), std::memory_order_acq_rel);
  if (old) retired_.emplace_back(old);
}

TransferSettings::BaseVal* TransferSettings::GetOrCreateLocal(size_t id) {
  if (!LOG_ASSERT(id < kSettingCount)) return nullptr;
  if (BaseVal* value = Held(id)) return value;
  // The root's value, not the parent's: a store between this one and the root
  // contributes nothing to a fresh override.
  const BaseVal* root_value = Root()->Held(id);
  if (!LOG_ASSERT(root_value)) return nullptr;
  BaseVal* value = root_value->Clone().release();
  values_[id].store(value, std::memory_order_release);
  return value;
}

bool TransferSettings::CheckWritable(size_t id, std::unique_ptr<BaseVal>* previous) const {
  const BaseVal* current = Lookup(id);
  if (!current) return false;
  if (current->read_only()) {
    LogMaskedStrict(kLogCore, "Settings: \"%s\" is RO, has not been changed", current->name().c_str());
    return false;
  }
  *previous = current->Clone();
  return true;
}

bool TransferSettings::SetValue(size_t id, const BencEntity& entity, uint32_t* changed_mask) {
  std::unique_ptr<BaseVal> previous;
  if (!CheckWritable(id, &previous)) return false;
  BaseVal* value = GetOrCreateLocal(id);
  if (!value) return false;
  bool loaded = value->Load(entity, changed_mask);
  NotifyChanged(id, previous.get());
  return loaded;
}

bool TransferSettings::SetString(size_t id, const char* text) {
  return SetValue(id, BencEntity::MakeString(text ? text : ""), nullptr);
}

template <typename T>
bool TransferSettings::SetByIndex(size_t id, const T& value, bool read_only) {
  std::unique_ptr<BaseVal> previous;
  if (!CheckWritable(id, &previous)) return false;
  if (read_only) {
    auto hold = AcquireSpinRef(children_lock_);
    for (TransferSettings* child : children_) child->ClearLocalValue(id, true);
  }
  BaseVal* held = GetOrCreateLocal(id);
  if (!held || !LOG_ASSERT(held->Type() == typeid(T))) return false;
  held->set_read_only(read_only);
  static_cast<TypedVal<T>*>(held)->Set(value);
  NotifyChanged(id, previous.get());
  return true;
}

void TransferSettings::ResetValue(size_t id) {
  const BaseVal* held = Held(id);
  if (!held) return;
  if (held->read_only()) {
    LogMaskedStrict(kLogCore, "Settings: \"%s\" is RO, has not been reset", held->name().c_str());
    return;
  }
  // Emptying a root's slot would leave the id held nowhere in the chain.
  if (!LOG_ASSERT(parent_)) return;
  std::unique_ptr<BaseVal> previous = held->Clone();
  RetireValue(id);
  NotifyChanged(id, previous.get());
}

void TransferSettings::ClearLocalValue(size_t id, bool recursive) {
  const BaseVal* held = Held(id);
  if (held && !held->read_only() && parent_) RetireValue(id);
  if (!recursive) return;
  auto hold = AcquireSpinRef(children_lock_);
  for (TransferSettings* child : children_) child->ClearLocalValue(id, true);
}

int TransferSettings::FindIndexByName(const char* name) const {
  if (!name) return -1;
  const TransferSettings* root = Root();
  size_t length = strlen(name);
  for (size_t id = 0; id < kSettingCount; ++id) {
    const BaseVal* value = root->Held(id);
    if (value && value->name().size() == length && memcmp(value->name().data(), name, length) == 0) {
      return static_cast<int>(id);
    }
  }
  return -1;
}

std::type_index TransferSettings::KeyType(const char* name) const {
  int id = FindIndexByName(name);
  if (id < 0) return typeid(UnknownKeyType);
  return Root()->Held(static_cast<size_t>(id))->Type();
}

void TransferSettings::LoadFromDict(const BencodedDict& dict) {
  for (const auto& [key, entry] : dict) {
    if (key.find('\0') != std::string::npos) continue;  // no setting name holds a NUL
    int id = FindIndexByName(key.c_str());
    if (id >= 0) SetValue(static_cast<size_t>(id), entry, nullptr);
  }
}

void TransferSettings::SaveToDict(BencodedDict* dict) const {
  for (size_t id = 0; id < kSettingCount; ++id) {
    if (const BaseVal* value = Held(id)) value->Save(dict);
  }
}

void TransferSettings::SaveDiffToDict(BencodedDict* dict, const TransferSettings& other) const {
  for (size_t id = 0; id < kSettingCount; ++id) {
    const BaseVal* value = Held(id);
    if (!value) continue;
    const BaseVal* theirs = other.Lookup(id);
    if (!theirs || !value->Equals(*theirs)) value->Save(dict);
  }
}

void TransferSettings::AddListener(CallbackListener* listener) {
  if (!LOG_ASSERT(listener)) return;
  listeners_.push_back(listener);
  for (size_t id = 0; id < kSettingCount; ++id) {
    if (const BaseVal* value = Lookup(id)) listener->OnSettingChanged(id, value, nullptr);
  }
}

void TransferSettings::RemoveListener(CallbackListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void TransferSettings::NotifyChanged(size_t id, const BaseVal* previous) {
  const BaseVal* value = Lookup(id);
  if (!value) return;
  // By index: a listener that unregisters itself during the call does not
  // invalidate the walk.
  for (size_t i = 0; i < listeners_.size(); ++i) listeners_[i]->OnSettingChanged(id, value, previous);
  auto hold = AcquireSpinRef(children_lock_);
  for (TransferSettings* child : children_) {
    if (!child->HasLocalValue(id)) child->NotifyChanged(id, previous);
  }
}

std::shared_ptr<TransferSettings> TransferSettings::GetRootShared() const {
  return std::const_pointer_cast<TransferSettings>(Root()->weak_from_this().lock());
}

template bool TransferSettings::Get<bool>(size_t) const;
template int32_t TransferSettings::Get<int32_t>(size_t) const;
template double TransferSettings::Get<double>(size_t) const;
template std::string TransferSettings::Get<std::string>(size_t) const;
template TransferSettings::TextList TransferSettings::Get<TransferSettings::TextList>(size_t) const;
template TransferSettings::Duration TransferSettings::Get<TransferSettings::Duration>(size_t) const;

template bool TransferSettings::SetByIndex<bool>(size_t, const bool&, bool);
template bool TransferSettings::SetByIndex<int32_t>(size_t, const int32_t&, bool);
template bool TransferSettings::SetByIndex<double>(size_t, const double&, bool);
template bool TransferSettings::SetByIndex<std::string>(size_t, const std::string&, bool);
template bool TransferSettings::SetByIndex<TransferSettings::TextList>(size_t, const TextList&, bool);
template bool TransferSettings::SetByIndex<TransferSettings::Duration>(size_t, const Duration&, bool);

std::shared_ptr<TransferSettings> MakeChildSettings(const std::weak_ptr<TransferSettings>& parent) {
  return std::make_shared<TransferSettings>(std::shared_ptr<TransferSettings>(parent));
}

}  // namespace zuza
