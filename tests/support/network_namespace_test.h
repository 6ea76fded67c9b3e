#pragma once
// NetworkNamespaceTest: a test whose thread, and every thread and process it
// starts, runs in a network namespace of its own with loopback up, for tests
// of code that listens on the unspecified address (a whole daemon, the peer
// listeners). Given loopback names, in a mount namespace of its own too,
// whose /etc/hosts names them 127.0.0.1 (ScopedNetworkNamespace). Skips
// where no namespace can be made.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/net_namespace.h"

namespace zuza {

class NetworkNamespaceTest : public testing::Test {
 protected:
  explicit NetworkNamespaceTest(const std::vector<std::string>& loopback_names = {})
      : network_namespace_(loopback_names) {}

  void SetUp() override {
    if (!network_namespace_.entered()) GTEST_SKIP() << "no network namespace can be made here";
  }

 private:
  ScopedNetworkNamespace network_namespace_;
};

}  // namespace zuza
