#include "server/service/CommandWorker.h"

#include "server/controller/Board.h"
#include "server/service/BoardLock.h"
#include "server/service/DncStreamer.h"
#include "server/controller/ByteOrder.h"
#include "server/service/CommandTable.h"
#include "server/service/MessageFormat.h"
#include "server/service/ReplySender.h"
#include "server/service/RequestMailbox.h"
#include "server/service/ServerEvent.h"
#include "server/controller/StatusBlock.h"
#include "server/service/StatusPushRecord.h"

namespace tevo {
namespace {

// Ticks after a request or a poll before the next idle poll is due.
constexpr uint32_t kPollTicks = 50;
// Pause between passes while a DNC work is active.
constexpr int kDncPassMs = 1;
// Longest wait for a client to take a status push; a client between calls
// does not pump its window, and the worker has polls and requests to run.
constexpr int kPushTimeoutMs = 1000;
// Status bit by which the controller asks for DNC data.
constexpr uint32_t kAsksForData = 0x100;

}  // namespace

CCommandWorker::CCommandWorker(CRequestMailbox& mailbox, const CCommandTable& commands,
                               CStatusBlock& status, CStatusPushRecord& pushRecord,
                               const CReplySender& sender, CBoardLock& boardLock)
    : mailbox_(mailbox), commands_(commands), status_(status), pushRecord_(pushRecord),
      sender_(sender), boardLock_(boardLock) {}

CCommandWorker::~CCommandWorker() { Stop(); }

void CCommandWorker::Start() {
  if (thread_.joinable()) return;
  stop_.store(false);
  pushRecord_.SetSendLimits(kPushTimeoutMs, &stop_);
  thread_ = std::thread([this] { Run(); });
}

void CCommandWorker::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  mailbox_.Ring();
  thread_.join();
}

void CCommandWorker::Run() {
  // The wait before the next pass reads the board's DNC flag, which other
  // holders of the board lock write: it is worked out with the lock held.
  int waitMs = 0;
  while (!stop_.load()) {
    const bool pending = mailbox_.WaitForRequest(waitMs);
    if (stop_.load() && !pending) break;
    CBoardLock::Guard hold(boardLock_);
    if (mailbox_.Busy()) {
      RunRequest();
    } else {
      IdlePass();
    }
    waitMs = IdleWaitMs();
  }
}

void CCommandWorker::RunRequest() {
  CRequestMailbox::Slot& slot = mailbox_.slot();
  const uint32_t requestCode = slot.record.code;
  uint8_t* data = slot.data.data();

  CommandContext context;
  context.code = requestCode;
  context.length = slot.record.length;
  context.data = data;
  context.replyLength = 0;
  int32_t result = -1;
  try {
    result = commands_.Run(context);
  } catch (...) {
    // An operation that ran out of memory (or failed in any other way that
    // throws) fails this request only; the worker goes on serving.
    result = -1;
    context.replyLength = 0;
  }

  uint32_t replyCode = msg::REPLY_OK;
  uint32_t payload = context.replyLength;
  if (result == 1 && payload <= msg::kMaxReplyPayload) {
    replyCode = msg::REPLY_OK;
  } else if (result == 1 || result == -1) {
    // A payload that would not leave room for the StatusBlock is a fault of
    // the handler; it is answered as a failure rather than cut short.
    StoreI32(data, -1);
    replyCode = msg::REPLY_FAIL;
    payload = 4;
  } else {
    StoreI32(data, result);
    replyCode = msg::REPLY_ERROR;
    payload = 4;
  }
  status_.CopyTo(data + payload);
  slot.record.code = replyCode;
  slot.record.length = payload + msg::kStatusBlockSize;

  owner_ = slot.owner;
  CWindowBus::PostMessage(owner_, kWmServerEvent, MSG_CMD_DONE,
                          static_cast<intptr_t>(requestCode));
  // With no client window the reply is dropped; the request still counts as
  // done and the slot is freed all the same.
  sender_.Send(slot.record, -1, &stop_);

  mailbox_.Release(owner_);
  ticks_.Reset();
}

int CCommandWorker::IdleWaitMs() const {
  if (!board_) return -1;
  if (board_->IsDncActive()) return kDncPassMs;
  // Until the tick clock runs nothing is due, but the thread still looks
  // again now and then: the clock may be started, or another holder of the
  // board lock may start a DNC work, and neither wakes it.
  if (!ticks_.Running()) return static_cast<int>(kPollTicks + 1);
  return ticks_.MsUntil(kPollTicks + 1);
}

void CCommandWorker::IdlePass() {
  if (!board_) return;
  if (ticks_.Ticks() <= kPollTicks && !board_->IsDncActive()) return;
  try {
    PollAndStream();
  } catch (...) {
    // A DNC stream that cannot go on (out of memory) is given up; the
    // worker goes on serving.
    board_->EndDncWork();
    ticks_.Reset();
  }
}

void CCommandWorker::PollAndStream() {
  CStatusBlock::Bytes bytes = status_.Snapshot();
  if (board_->QueryStatus(bytes.data(), bytes.size()) == 1) {
    status_.Store(bytes.data());
    pushRecord_.PushValid(status_, sender_);
  } else {
    pushRecord_.PushStaleOnce(status_, sender_);
  }
  ticks_.Reset();
  // A stop ends the stream between two steps: a controller that keeps
  // asking for data would otherwise hold the worker until the whole file has
  // gone out. The work stays where it is; the next start of the server
  // begins afresh.
  while (streamer_ && (status_.FirstWord() & kAsksForData) != 0 && board_->IsDncActive() && !stop_.load()) {
    if (streamer_->Step() == CDncStreamer::Next::kEndPass) break;
  }
}

}  // namespace tevo
