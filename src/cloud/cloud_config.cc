#include "cloud/cloud_config.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "cloud/cloud_credential_table.h"
#include "cloud/cloud_store.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"

namespace zuza {

void LoadCloudConfigJson(const BencodedList& storages) {
  CloudCredentialKeys configured;
  for (size_t i = 0; i < storages.Size(); ++i) {
    const BencodedDict* element = storages.GetDictConst(i);
    if (!element) continue;
    const std::optional<CloudStore> store = FindCloudStore(CloudPolicyString(*element, "type"));
    if (!store || !store->configure) continue;
    if (std::optional<std::string> key = store->configure(*element)) configured.insert(std::move(*key));
  }
  for (const CloudStore& store : GetCloudStores())
    if (store.forgetUnconfigured) store.forgetUnconfigured(configured);
}

}  // namespace zuza
