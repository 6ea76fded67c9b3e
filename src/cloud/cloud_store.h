#pragma once
// The registry of cloud stores. Each store's library registers one
// CloudStore for its provider at start, before any folder is opened and
// before the saved state is read: the name its cloud paths carry, how its
// credential records are read from the local API and from the agent's
// policy, how its table is saved and loaded, and the makers of its handles,
// listings, file information and bridges. The core reaches a store through
// its entry only; what all stores share (the pending uploads, the
// connection, the handle bases) stays in the core. A store that is not
// registered is not served: its credentials are neither taken nor saved.
//
// Any thread may call these; the functions of an entry run outside the
// registry's lock, on the thread that asked.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/cloud_storage_providers.h"
#include "fs_probes/fs_bridge.h"

namespace zuza {

class BencodedDict;

// The keys of credential records, as a store's table holds them.
using CloudCredentialKeys = std::set<std::string, std::less<>>;

struct CloudStore {
  // The provider of the store's cloud paths, which is also the "type" of an
  // element of the agent's storages and the "provider" of the local API's
  // set_cloud_credentials.
  std::string name;
  // The entry of the store's credential table in the saved state.
  std::string stateKey;
  // Stores the record the API's parameters describe; false, storing
  // nothing, when a required field is missing.
  std::function<bool(const BencodedDict& params)> setCredentials;
  // Stores the record an element of the policy's storages describes when it
  // is complete, and answers the key it went under; nothing otherwise.
  std::function<std::optional<std::string>(const BencodedDict& element)> configure;
  // Set for a store whose records the policy lists whole: forgets every
  // record whose key keys does not hold.
  std::function<void(const CloudCredentialKeys& keys)> forgetUnconfigured;
  // The table's saved form, and its reading back over the records held.
  std::function<void(BencodedDict& saved)> save;
  std::function<void(const BencodedDict& saved)> load;
  CloudStorageProvider files;
  CloudFSBridgeMaker bridge;
};

// Replaces the entry of store.name and puts its makers into the file-system
// layer's tables; calling it again with the same entry changes nothing.
void RegisterCloudStore(CloudStore store);
// A copy of the entry of the store named; nothing for a store that is not
// registered.
std::optional<CloudStore> FindCloudStore(std::string_view name);
// Copies of every entry, in the order of their names.
std::vector<CloudStore> GetCloudStores();

}  // namespace zuza
