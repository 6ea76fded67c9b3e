#pragma once
// The cloud storages a managed agent may use, as its console's policy names
// them in "storages": a list of dictionaries whose "type" names the
// registered store (cloud/cloud_store.h) whose credential table a complete
// element goes to ("s3", "gs", "azure", "af"). For a store that says the
// list is its whole set (S3 and Azure Blob storage), the records it no
// longer names are forgotten; the other stores' records stay until they
// are replaced or the process ends.

namespace zuza {

class BencodedList;

// Hands each element to the store its "type" names, which stores it when
// all of its fields turn out non-empty and skips it without a word
// otherwise (as it skips an element of a type no store has), then has the
// stores that list their whole set drop the records whose key no element
// of any type stored. Called on the core thread while a policy is applied.
void LoadCloudConfigJson(const BencodedList& storages);

}  // namespace zuza
