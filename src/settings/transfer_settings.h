#pragma once
// TransferSettings: the typed settings store. A table of typed values indexed
// by setting id (0 to kSettingCount - 1), inherited along a parent chain: the
// effective value of an id is the one held by the first store, from this one
// towards the root, that holds it. A registered root (RegisterSettings,
// settings/settings_registry.h) holds every id; the global store and the
// folder stores below it hold only their overrides. Values travel in and out
// as value trees (BencEntity, BencodedDict).
//
// Threads: values and listeners are changed on the core message thread with
// the core lock held, and the store does not lock them. Any thread may read
// (Lookup, Get): slots are atomic pointers, bool, int and double values are
// relaxed atomics, and text, list and duration values are copied under the
// value's read hold. A value taken out of a slot is freed only with its store,
// so a reader still holding it never sees it freed. Stores may be created and
// destroyed on any thread; each store's child list is guarded by its shared
// mutex. Listener calls run on the thread that made the change, with a read
// hold on the child lists on the way down: a listener must not create or
// destroy a store of the same chain from inside the call.
//
// Ownership: stores are held by std::shared_ptr; a child keeps its parent
// alive. Listeners are not owned: they unregister before they are destroyed.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <vector>

namespace zuza {

class BencEntity;
class BencodedDict;

// The read hold of a child list or of a text, list or duration value: readers
// share it; a writer takes SpinWriteGuard without holding a read hold.
[[nodiscard]] inline std::shared_lock<std::shared_mutex> AcquireSpinRef(std::shared_mutex& lock) {
  return std::shared_lock<std::shared_mutex>(lock);
}
using SpinWriteGuard = std::unique_lock<std::shared_mutex>;

class TransferSettings : public std::enable_shared_from_this<TransferSettings> {
 public:
  static constexpr size_t kSettingCount = 159;

  // The value kinds besides bool, int32_t, double and std::string.
  using TextList = std::vector<std::string>;
  using Duration = std::chrono::milliseconds;

  class BaseVal;
  template <typename T>
  class TypedVal;  // settings/typed_val.h
  class IVisitor;  // settings/typed_val.h

  // Told of every change of a store's effective values. value is the effective
  // value after the change (never null); previous a copy of the value before
  // it, destroyed when the call returns, or null for the replay at
  // registration.
  class CallbackListener {
   public:
    virtual void OnSettingChanged(size_t id, const BaseVal* value, const BaseVal* previous) = 0;

   protected:
    ~CallbackListener() = default;
  };

  // What KeyType answers for a name that no setting bears.
  struct UnknownKeyType {};

  // Empty parent: a root store. A child is listed in its parent from the end
  // of its construction to the start of its destruction.
  explicit TransferSettings(std::shared_ptr<TransferSettings> parent);
  ~TransferSettings();
  TransferSettings(const TransferSettings&) = delete;
  TransferSettings& operator=(const TransferSettings&) = delete;

  bool HasLocalValue(size_t id) const;
  // The effective value; null (reported) when no store of the chain holds id.
  const BaseVal* Lookup(size_t id) const;
  // The effective value of kind T: bool, int32_t, double, std::string,
  // TextList or Duration. T{} (reported) for a wrong kind or a missing value.
  template <typename T>
  T Get(size_t id) const;

  // Typed assignment. With read_only the value can never change again in this
  // store or below, and the overrides of id in every descendant are dropped.
  // False when the effective value is read-only or of another kind.
  template <typename T>
  bool SetByIndex(size_t id, const T& value, bool read_only = false);
  // Assignment from a value tree. The store holds an override afterwards and
  // listeners are told even when the entity does not fit the kind (false).
  // When the value changes, its class mask is OR-ed into *changed_mask.
  bool SetValue(size_t id, const BencEntity& entity, uint32_t* changed_mask);
  bool SetString(size_t id, const char* text);
  // Drops this store's override, so the inherited value shows again; a
  // read-only one stays. A root store keeps its values (a lookup would find
  // the id nowhere).
  void ResetValue(size_t id);
  // Drops the override without telling anyone, with recursive also in every
  // descendant. Read-only values and a root's values stay.
  void ClearLocalValue(size_t id, bool recursive);
  // The value held here, first cloned from the root's when there is none.
  BaseVal* GetOrCreateLocal(size_t id);

  // Exact, through the root's names: the id, or -1.
  int FindIndexByName(const char* name) const;
  std::type_index KeyType(const char* name) const;
  // Every key that names a setting, through SetValue; other keys are ignored.
  void LoadFromDict(const BencodedDict& dict);
  // The values held here, in id order.
  void SaveToDict(BencodedDict* dict) const;
  // The values held here that differ from other's effective ones.
  void SaveDiffToDict(BencodedDict* dict, const TransferSettings& other) const;

  // Registering replays every id (ascending) to the listener with a null
  // previous value. Duplicates are allowed; removal drops every occurrence.
  void AddListener(CallbackListener* listener);
  void RemoveListener(CallbackListener* listener);
  // Tells this store's listeners, then depth first every child that does not
  // hold id itself.
  void NotifyChanged(size_t id, const BaseVal* previous);

  // The root of the chain (this store when it has no parent); empty when the
  // root is not held by a std::shared_ptr.
  std::shared_ptr<TransferSettings> GetRootShared() const;
  bool HasParent() const { return parent_ != nullptr; }

 private:
  friend void RegisterSettings(TransferSettings* root);

  // Puts value into the slot of its id; the value it replaces is kept until
  // the store is destroyed.
  void InstallValue(std::unique_ptr<BaseVal> value);
  const TransferSettings* Root() const;
  BaseVal* Held(size_t id) const;
  // Empties the slot; the value stays allocated until the store goes.
  void RetireValue(size_t id);
  // Logs the refusal when the effective value is read-only; fills previous.
  bool CheckWritable(size_t id, std::unique_ptr<BaseVal>* previous) const;

  std::array<std::atomic<BaseVal*>, kSettingCount> values_{};
  std::vector<std::unique_ptr<BaseVal>> retired_;
  std::vector<CallbackListener*> listeners_;
  mutable std::shared_mutex children_lock_;
  std::vector<TransferSettings*> children_;
  const std::shared_ptr<TransferSettings> parent_;
};

// One value of the store. id, name and class mask are fixed at construction;
// the read-only flag is changed on the core thread only.
class TransferSettings::BaseVal {
 public:
  BaseVal(uint64_t id, std::string name, uint32_t class_mask)
      : id_(id), name_(std::move(name)), class_mask_(class_mask) {}
  virtual ~BaseVal() = default;
  BaseVal(const BaseVal&) = delete;
  BaseVal& operator=(const BaseVal&) = delete;

  // Converts the entity to this kind; false (value untouched) when its type or
  // text does not fit. A changed value ORs the class mask into *changed_mask.
  virtual bool Load(const BencEntity& entity, uint32_t* changed_mask) = 0;
  // name -> value; an entry already under the name is kept.
  virtual void Save(BencodedDict* dict) const = 0;
  virtual std::unique_ptr<BaseVal> Clone() const = 0;
  virtual std::type_index Type() const = 0;
  // Same kind and equal value (a NaN equals nothing).
  virtual bool Equals(const BaseVal& other) const = 0;
  virtual void Accept(IVisitor& visitor) const = 0;

  uint64_t id() const { return id_; }
  const std::string& name() const { return name_; }
  uint32_t class_mask() const { return class_mask_; }
  bool read_only() const { return read_only_; }
  void set_read_only(bool read_only) { read_only_ = read_only; }

 private:
  const uint64_t id_;
  const std::string name_;
  const uint32_t class_mask_;
  bool read_only_ = false;
};

// A new, empty store under the parent, which is held for the creation only
// through the weak reference: std::bad_weak_ptr when it is already gone.
std::shared_ptr<TransferSettings> MakeChildSettings(const std::weak_ptr<TransferSettings>& parent);

}  // namespace zuza
