#pragma once
// CloudCredentialTable: one store's credential records by key (the bucket,
// or the account, "/" and the container), under a mutex of its own that no
// other lock is taken under. Records go in and come out as copies, so a
// change takes effect for connections made afterwards. There is one table
// per kind of record for the process (CloudCredentialTableOf), made on first
// use and never freed; any thread may call it.
//
// The records hold secrets; nothing here logs them.
//
// Beside it, what every store's reading of its records shares: the bytes of
// a saved or configured value, and the endpoint and protocol fields the API
// and the policy may give.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/no_destructor.h"
#include "cloud/cloud_store.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"

namespace zuza {

// Every byte of a string value (NULs included); empty for any other kind
// and for none.
std::string CloudStringBytes(const BencEntity* value);
// The byte string value of bytes.
BencEntity CloudStringValue(const std::string& bytes);

// A record's fields by their names in the saved state.
template <typename Record>
using CloudCredentialFields = std::initializer_list<std::pair<const char*, std::string Record::*>>;

// The API's "endpoint" and "proto" replace the record's defaults only when
// given, even empty.
template <typename Record>
void ReadCloudApiEndpoint(const BencodedDict& params, Record& record) {
  if (params.Find("endpoint")) record.endpoint = params.GetString("endpoint");
  if (params.Find("proto")) record.proto = params.GetString("proto");
}

// A policy element's value under key, every byte; "" when the key is absent
// or holds another kind.
std::string CloudPolicyString(const BencodedDict& element, const char* key);
// A present "endpoint" replaces the default, even with nothing.
void ReadCloudPolicyEndpoint(const BencodedDict& element, std::string* endpoint);

template <typename Record>
class CloudCredentialTable {
 public:
  // Replaces the whole record stored under the key.
  void Set(std::string key, Record record) {
    const std::lock_guard<std::mutex> lock(mutex_);
    records_.insert_or_assign(std::move(key), std::move(record));
  }

  std::optional<Record> Find(std::string_view key) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = records_.find(key);
    if (found == records_.end()) return std::nullopt;
    return found->second;
  }

  void RemoveExcept(const CloudCredentialKeys& keys) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(records_, [&](const auto& entry) { return !keys.contains(entry.first); });
  }

  // A dictionary from the table key to the record's fields as byte strings.
  void Save(CloudCredentialFields<Record> fields, BencodedDict& out) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, record] : records_) {
      BencodedDict saved;
      for (const auto& [name, field] : fields) saved.Insert(name, CloudStringValue(record.*field));
      out.Insert(std::string_view(key), BencEntity(std::move(saved)));
    }
  }

  // Stores every record of saved, replacing the records under the same keys
  // and keeping the others. Malformed parts read as empty; fields are taken
  // as stored (no default endpoint for a missing one). Each goes under the
  // key table_key_of(entry key, record&) gives, which may fill the record's
  // fields that the saved form keeps in the key.
  template <typename TableKeyOf>
  void Load(const BencodedDict& saved, CloudCredentialFields<Record> fields, TableKeyOf table_key_of) {
    std::vector<std::pair<std::string, Record>> records;
    for (const auto& [key, value] : saved) {
      Record record;
      const BencodedDict* dict = value.AsDict();
      for (const auto& [name, field] : fields)
        record.*field = dict ? CloudStringBytes(dict->Find(name)) : std::string();
      std::string table_key = table_key_of(key, record);
      records.emplace_back(std::move(table_key), std::move(record));
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [key, record] : records) records_.insert_or_assign(std::move(key), std::move(record));
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Record, std::less<>> records_;
};

template <typename Record>
CloudCredentialTable<Record>& CloudCredentialTableOf() {
  // Never freed: worker threads may look credentials up while statics go.
  static NoDestructor<CloudCredentialTable<Record>> table;
  return *table;
}

// How a store's library reaches one service's table: the registry entry's
// credential parts (cloud/cloud_store.h) are made from these.
template <typename Record>
struct CloudCredentialHandling {
  CloudCredentialFields<Record> fields;
  // Stores a record under its key.
  void (*set)(const Record& record);
  // The record the API's parameters, or a policy element, describe; nothing
  // when one is incomplete.
  std::optional<Record> (*readApi)(const BencodedDict& params);
  std::optional<Record> (*readPolicy)(const BencodedDict& element);
  // The key a record goes under.
  std::string (*keyOf)(const Record& record);
  // The key a saved record goes back under, from its entry's key; it may
  // fill the fields that the saved form keeps in the key.
  std::string (*savedKeyOf)(const std::string& key, Record& record);
};

// Names the entry and fills its credential parts from handling.
template <typename Record>
void SetCloudCredentialEntries(CloudStore& store, std::string name, std::string state_key,
                               const CloudCredentialHandling<Record>& handling) {
  store.name = std::move(name);
  store.stateKey = std::move(state_key);
  store.setCredentials = [handling](const BencodedDict& params) {
    const std::optional<Record> record = handling.readApi(params);
    if (record) handling.set(*record);
    return record.has_value();
  };
  store.configure = [handling](const BencodedDict& element) -> std::optional<std::string> {
    const std::optional<Record> record = handling.readPolicy(element);
    if (!record) return std::nullopt;
    handling.set(*record);
    return handling.keyOf(*record);
  };
  store.save = [handling](BencodedDict& saved) {
    CloudCredentialTableOf<Record>().Save(handling.fields, saved);
  };
  store.load = [handling](const BencodedDict& saved) {
    CloudCredentialTableOf<Record>().Load(saved, handling.fields, handling.savedKeyOf);
  };
}

}  // namespace zuza
