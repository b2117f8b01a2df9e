/*
 * Gives each client-library test a fresh temporary folder, points the runtime folder and server
 * path into it, and returns the library's process state to its load state on both ends. The fake
 * server started through StartServer is destroyed in TearDown before that reset and before the
 * folder goes.
 */
#include "tests/client/ClientFixture.h"

#include <cstdlib>
#include <filesystem>

#include "client/ProcessState.h"
#include "include/VRC734.h"

namespace tevo::client::testing {

void ClientFixture::SetUp() {
  // mkdtemp rewrites the XXXXXX in place, so after success pattern holds the created folder's
  // path.
  char pattern[] = "/tmp/vt.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  setenv("TEVO_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
  setenv("TEVO_SERVER_PATH", (dir_ + "/no-such-server").c_str(), 1);
  ResetProcessStateForTest();
}

void ClientFixture::TearDown() {
  // The server goes first, before the state reset and the removal of the folder it lives in.
  server_.reset();
  ResetProcessStateForTest();
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

CFakeServer& ClientFixture::StartServer() {
  server_ = std::make_unique<CFakeServer>();
  return *server_;
}

CFakeServer& ClientFixture::StartServerAndInit() {
  StartServer();
  // The handshake counts as done when InitBoard returns 1 and the status length then reads 100.
  EXPECT_EQ(InitBoard(), 1);
  EXPECT_EQ(StatusLength(), 100);
  return *server_;
}

ClientContext& ClientFixture::Context() { return ProcessState().Window()->Context(); }

int32_t ClientFixture::StatusLength() { return ProcessState().Status().StatusLength(); }

}  // namespace tevo::client::testing
