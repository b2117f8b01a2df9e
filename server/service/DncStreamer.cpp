#include "server/service/DncStreamer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "server/controller/Board.h"
#include "server/controller/ByteOrder.h"
#include "server/controller/FileTransfer.h"
#include "server/controller/LinkFrame.h"
#include "server/controller/StatusBlock.h"

namespace tevo {
namespace {

constexpr uint8_t kOpHeader = 0x24;  // '$'
constexpr uint8_t kOpData = 0x21;    // '!'
constexpr uint32_t kReadyBits = 0x3;

}  // namespace

CDncStreamer::CDncStreamer(CBoard& board, CStatusBlock& status) : board_(board), status_(status) {}

void CDncStreamer::EndWork() {
  if (progressShown_ && progress_) progress_->Hide();
  progressShown_ = false;
  if (file_.is_open()) file_.close();
  file_.clear();
  reconnecting_ = false;
  board_.EndDncWork();
}

CDncStreamer::Next CDncStreamer::Step() {
  switch (board_.DncState()) {
    case CBoard::kDncOpen:
      return Open();
    case CBoard::kDncBatch:
      board_.SetDncChunkCounter(0);
      board_.SetDncState(CBoard::kDncSend);
      return Send();
    case CBoard::kDncSend:
      return Send();
    case CBoard::kDncReconnect:
      return Reconnect();
    default:
      return Next::kEndPass;
  }
}

CDncStreamer::Next CDncStreamer::Open() {
  if (file_.is_open()) file_.close();
  file_.clear();
  file_.open(board_.DncPath(), std::ios::binary);
  if (!file_) {
    board_.HMI_Stop();  // also ends the DNC work
    EndWork();
    return Next::kEndPass;
  }
  file_.seekg(0, std::ios::end);
  const std::streamoff size = file_.tellg();
  file_.seekg(0, std::ios::beg);
  if (size <= 0) {
    board_.HMI_Stop();
    EndWork();
    return Next::kEndPass;
  }
  board_.SetDncLength(static_cast<int32_t>(std::min<std::streamoff>(size, INT32_MAX)));
  board_.SetDncOffset(0);
  board_.SetDncState(CBoard::kDncBatch);

  uint8_t header[12] = {kOpHeader};
  std::memcpy(header + 1, board_.ControllerFileName(), CBoard::kControllerNameLength);
  CLinkFrame* frame = board_.Frame();
  if (!frame || frame->SendCommand(sizeof header, header) != 1) {
    board_.HMI_Stop();
    EndWork();
    return Next::kEndPass;
  }
  board_.SetDncChunkCounter(0);
  board_.SetDncState(CBoard::kDncSend);
  if (progress_) {
    progress_->Show();
    progressShown_ = true;
  }
  return Send();
}

CDncStreamer::Next CDncStreamer::Send() {
  CLinkFrame* frame = board_.Frame();
  if (!frame) {
    EndWork();
    return Next::kEndPass;
  }
  std::array<uint8_t, 6 + kChunkSize> request{};
  while (board_.DncChunkCounter() < kChunksPerBatch) {
    if ((status_.FirstWord() & kReadyBits) == 0) {
      // The controller cannot take data now: count it and let the next pass
      // poll the status first.
      board_.SetDncNotReadyCounter(board_.DncNotReadyCounter() + 1);
      if (board_.DncNotReadyCounter() > kNotReadyLimit) {
        EndWork();
      } else {
        board_.SetDncState(CBoard::kDncBatch);
      }
      return Next::kEndPass;
    }
    const int32_t offset = board_.DncOffset();
    const int32_t rest = board_.DncLength() - offset;
    const int32_t size = std::min(rest, kChunkSize);
    request.fill(0);
    request[0] = kOpData;
    StoreU32(request.data() + 1, static_cast<uint32_t>(size));
    request[5] = rest <= kChunkSize ? 1 : 0;
    file_.clear();
    file_.seekg(offset, std::ios::beg);
    if (!file_.read(reinterpret_cast<char*>(request.data() + 6), size)) {
      // The file changed under the work: nothing sound can be sent.
      board_.HMI_Stop();
      EndWork();
      return Next::kEndPass;
    }
    if (frame->SendCommand(size + 6, request.data()) != 1) {
      // The chunk goes again once the link is back (the offset stays).
      board_.SetDncState(CBoard::kDncReconnect);
      reconnecting_ = false;
      return Next::kEndPass;
    }
    board_.SetDncOffset(offset + size);
    if (progressShown_ && progress_)
      progress_->Percent(static_cast<int>(int64_t(board_.DncOffset()) * 100 / board_.DncLength()));
    if (board_.DncOffset() >= board_.DncLength()) {
      if (done_) done_();
      EndWork();
      return Next::kEndPass;
    }
    board_.SetDncChunkCounter(board_.DncChunkCounter() + 1);
  }
  board_.SetDncState(CBoard::kDncBatch);
  return Next::kGoOn;
}

CDncStreamer::Next CDncStreamer::Reconnect() {
  CLinkFrame* frame = board_.Frame();
  if (!frame) {
    EndWork();
    return Next::kEndPass;
  }
  ILinkClock& clock = frame->Clock();
  const auto now = clock.Now();
  if (!reconnecting_) {
    reconnecting_ = true;
    lostAt_ = now;
  }
  if (now - lostAt_ >= kReconnectGiveUp) {
    // The link stays lost: give the work up and let the lock go.
    EndWork();
    return Next::kEndPass;
  }
  clock.SleepFor(kReconnectPause);
  // The link that was lost is the one to reopen: a client may have opened
  // it (OpenLink) to another controller than the board's own target. The
  // channel keeps its target across a loss; 0 means it was closed.
  const uint32_t lost = frame->Channel().Target();
  if (board_.OpenTarget(lost != 0 ? lost : board_.LinkTarget()) == 1) {
    CStatusBlock::Bytes bytes = status_.Snapshot();
    if (board_.QueryStatus(bytes.data(), bytes.size()) == 1) {
      status_.Store(bytes.data());
      reconnecting_ = false;
      board_.SetDncState(CBoard::kDncSend);
      return Next::kGoOn;
    }
  }
  return Next::kEndPass;
}

}  // namespace tevo
