// A download reads its file chunk by chunk as it sends it: however large the
// file, no allocation is larger than a little more than one chunk. Measured by
// replacing the program's operator new with one that notes the largest
// request while a download runs.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <fstream>
#include <string>
#include <unistd.h>

#include "server/controller/Board.h"
#include "server/controller/FileTransfer.h"
#include "server/controller/LinkFrame.h"
#include "sim/ReplyFrame.h"
#include "tests/support/ScriptedTransport.h"

namespace {
std::atomic<bool> g_noting{false};
std::atomic<size_t> g_largest{0};
}  // namespace

void* operator new(size_t size) {
  if (g_noting.load(std::memory_order_relaxed)) {
    size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The replacement new takes its memory from malloc, so free gives it back.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace tevo {
namespace {

TEST(DownloadMemoryTest, ALargeFileIsNeverHeldInMemory) {
  rig::CManualClock clock;
  rig::CScriptedTransport transport(clock);
  CLinkChannel channel;
  channel.SetTransport(LINK_LAN, &transport);
  CStatusBlock status;
  CLinkFrame frame(channel, status, clock);
  CBoard board;
  board.Attach(&frame);
  CFileTransfer files(board, status);
  ASSERT_EQ(board.OpenTarget(1), 1);
  // Every frame and chunk is answered at once.
  const rig::Bytes ack = sim::CReplyFrame::Build({}, 0, std::vector<uint8_t>(100, 0));
  transport.OnSend([&](const rig::Bytes&) { transport.Arrive(ack); });
  transport.KeepSent(false);

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dm-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "big.wkf").string();
  { std::ofstream(path).put('x'); }
  std::filesystem::resize_file(path, 8u << 20);  // 8 MiB, sparse

  g_largest.store(0);
  g_noting.store(true);
  const int32_t result = files.DownloadFile(2, path);
  g_noting.store(false);
  std::filesystem::remove_all(dir);

  EXPECT_EQ(result, 1);
  EXPECT_EQ(transport.SendCount(), 8192u + 3u);  // create, the chunks, checksum, close
  EXPECT_LT(g_largest.load(), size_t(64) << 10) << "largest allocation during the download";
}

}  // namespace
}  // namespace tevo
