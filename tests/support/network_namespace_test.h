#pragma once
// NetworkNamespaceTest: a test whose thread, and every thread and process it
// starts, runs in a network namespace of its own with loopback up, for tests
// of code that listens on the unspecified address (a whole daemon, the peer
// listeners). Skips where no namespace can be made.

#include <gtest/gtest.h>

#include "support/net_namespace.h"

namespace zuza {

class NetworkNamespaceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!network_namespace_.entered()) GTEST_SKIP() << "no network namespace can be made here";
  }

 private:
  ScopedNetworkNamespace network_namespace_;
};

}  // namespace zuza
