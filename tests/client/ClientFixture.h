#pragma once
// Fixture of the client library's tests: a fresh runtime folder per test (so
// the window bus of one test never sees another's windows), a server path that
// starts nothing, and the library's process state back at its load state
// before and after each test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/ClientContext.h"
#include "tests/client/FakeServer.h"

namespace tevo::client::testing {

class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the fake server window.
  CFakeServer& StartServer();
  // Starts the fake server and runs the handshake (expects InitBoard to give 1).
  CFakeServer& StartServerAndInit();

  // The reply window's context (the reply window must exist).
  static ClientContext& Context();
  static int32_t StatusLength();

  const std::string& Dir() const { return dir_; }

  std::unique_ptr<CFakeServer> server_;

 private:
  std::string dir_;
};

}  // namespace tevo::client::testing
