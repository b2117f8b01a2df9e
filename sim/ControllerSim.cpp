/*
 * Simulates a controller card's end of one link, served by a single I/O thread. StartLan or
 * StartSerial first calls Stop, then opens a TCP socket or pseudo-terminal, and StartThread resets
 * the per-link state before starting Run. Run loops: it moves raw writes into out_, adds
 * keep-alives, writes whatever is due, then polls the link and an eventfd. Received bytes pass
 * through the framer into Serve, which treats them as download data, an upload acknowledgement or
 * a request frame. HandleFrame takes the model's answer, and Emit queues it with the fault plan's
 * delay, split or merge. Control methods share state with the I/O thread only under mutex_ and
 * call Wake to interrupt poll.
 */
#include "sim/ControllerSim.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <utility>

#include "sim/IdentMessage.h"
#include "sim/LinkOpener.h"
#include "sim/ReplyFrame.h"

namespace tevo::sim {
namespace {

// The server takes the identification in one read about 100 ms after it
// accepts; a keep-alive before then would join that read and spoil it.
constexpr auto kFirstKeepAliveAfter = std::chrono::milliseconds(500);
constexpr int kConnectTimeoutMs = 3000;
// Op of a DNC data request; HandleFrame trims its recorded payload to kDncDataHead bytes unless
// the DNC model keeps every byte.
constexpr int kOpDncData = 33;
constexpr size_t kDncDataHead = 6;  // op, u32 size, last flag

}  // namespace

CControllerSim::CControllerSim(Options options)
    : options_(options), model_(options.serialNo, options.clientId) {
  // Non-blocking, so neither Wake's write nor Run's draining read can block. On failure wakeFd_
  // stays -1, and StartThread then refuses every link.
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

CControllerSim::~CControllerSim() {
  // The thread is joined before the eventfd is closed, so Run never polls a closed descriptor.
  Stop();
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool CControllerSim::StartLan(const std::string& host, uint16_t port, IdentMode mode) {
  // Ends and joins any earlier link first, so the link fields below are free to reuse.
  Stop();
  std::string error;
  const int fd = CLinkOpener::ConnectTcp(host, port, options_.allowRemote, kConnectTimeoutMs, &error);
  if (fd < 0) {
    std::lock_guard lock(mutex_);
    lastError_ = error;
    return false;
  }
  // LAN only: the identification writes are queued ahead of anything else, spaced kSplitPauseMs
  // apart.
  return StartThread(fd, true, CIdentMessage::Writes(options_.serialNo, options_.clientId, mode),
                     CIdentMessage::kSplitPauseMs);
}

std::string CControllerSim::StartSerial() {
  Stop();
  int master = -1, slave = -1;
  std::string path, error;
  if (!CLinkOpener::OpenPty(&master, &slave, &path, &error)) {
    std::lock_guard lock(mutex_);
    lastError_ = error;
    return {};
  }
  // CloseLink closes the slave together with the master; StartThread closes it if it refuses the
  // link.
  slaveFd_ = slave;
  // An empty path is how failure is reported; LastError says why.
  if (!StartThread(master, false, {}, 0)) return {};
  return path;
}

bool CControllerSim::StartThread(int fd, bool isSocket, const std::vector<std::vector<uint8_t>>& firstWrites,
                                 int firstPauseMs) {
  // Without a wake descriptor, Stop could never interrupt poll. The link is refused, and both
  // descriptors are closed here because the caller has handed them over.
  if (wakeFd_ < 0) {
    close(fd);
    if (slaveFd_ >= 0) close(slaveFd_);
    slaveFd_ = -1;
    std::lock_guard lock(mutex_);
    lastError_ = "eventfd could not be created";
    return false;
  }
  fd_ = fd;
  isSocket_ = isSocket;
  // The chunk size depends on the link kind and is passed to the model with every frame in
  // HandleFrame.
  chunkSize_ = isSocket ? kLanChunkSize : kSerialChunkSize;
  // Clears every per-link buffer so no partial frame, queued write or held reply carries over from
  // the previous link.
  framer_.Reset();
  out_.clear();
  writing_.clear();
  written_ = 0;
  held_.clear();
  const auto now = Clock::now();
  for (size_t i = 0; i < firstWrites.size(); ++i)
    out_.push_back({now + std::chrono::milliseconds(firstPauseMs) * static_cast<int>(i), firstWrites[i], i > 0});
  // The first keep-alive waits at least 500 ms. With keepAliveMs 200 it goes at 500 ms and then
  // every 200 ms; with 0, MaybeKeepAlive sends none.
  nextKeepAlive_ = now + std::max<Clock::duration>(kFirstKeepAliveAfter, std::chrono::milliseconds(options_.keepAliveMs));
  {
    std::lock_guard lock(mutex_);
    rawPending_.clear();
    disconnectAfter_.reset();
    // Drops a download or upload left under way by an earlier link.
    model_.EndLink();
    stop_ = false;
    lastError_.clear();
    // Set before the thread starts, so Connected() is already true when StartThread returns.
    connected_ = true;
  }
  // The thread reads the link fields set above without the lock; starting the thread orders those
  // writes before its reads.
  thread_ = std::thread(&CControllerSim::Run, this);
  return true;
}

void CControllerSim::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Run checks stop_ at the top of each pass. Wake makes a blocked poll return so that check
    // happens promptly.
    stop_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
  // Run normally closes the link itself on exit; this closes whatever descriptors are still open.
  if (fd_ >= 0 || slaveFd_ >= 0) CloseLink();
  std::lock_guard lock(mutex_);
  // Cleared so that a later start's thread does not exit on its first pass.
  stop_ = false;
}

void CControllerSim::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  // Adding 1 makes the eventfd readable. A failed write is ignored, since a counter too full to
  // add to is already readable.
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

bool CControllerSim::Connected() const { return connected_; }

bool CControllerSim::WaitForDisconnect(int timeoutMs) {
  std::unique_lock lock(mutex_);
  // changed_ is notified by CloseLink once connected_ has turned false.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !connected_; });
}

std::string CControllerSim::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

void CControllerSim::SetStatusWord(uint32_t word) {
  std::lock_guard lock(mutex_);
  model_.Rules().SetStatusWord(word);
}

void CControllerSim::SetStatusBytes(const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  model_.Rules().SetStatusBytes(bytes);
}

void CControllerSim::RefuseOp(uint8_t op, uint8_t flag) {
  std::lock_guard lock(mutex_);
  model_.Rules().Refuse(op, flag);
}

void CControllerSim::ClearRefusals() {
  std::lock_guard lock(mutex_);
  model_.Rules().ClearRefusals();
}

void CControllerSim::SetReplyPayload(uint8_t op, std::vector<uint8_t> payload) {
  std::lock_guard lock(mutex_);
  model_.Rules().SetPayload(op, std::move(payload));
}

void CControllerSim::ClearReplyPayloads() {
  std::lock_guard lock(mutex_);
  model_.Rules().ClearPayloads();
}

void CControllerSim::SetFault(Fault fault, int param, int count) {
  {
    std::lock_guard lock(mutex_);
    if (fault != Fault::kDisconnect) {
      faults_.Set(fault, param, count);
      return;
    }
    if (!connected_) return;
    // Counts received bytes from now on, and a negative param acts as 0. A disconnect set while no
    // link is up is ignored, so it cannot hit the next link.
    disconnectAfter_ = static_cast<size_t>(std::max(0, param));
  }
  // Wakes Run so a budget of 0 closes the link at once, without waiting for input.
  Wake();
}

void CControllerSim::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.ClearAll();
  disconnectAfter_.reset();
}

void CControllerSim::SetSplitPauseMs(int ms) {
  std::lock_guard lock(mutex_);
  splitPauseMs_ = std::max(0, ms);
}

std::vector<RequestFrame> CControllerSim::Requests() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<RequestFrame> CControllerSim::TakeRequests() {
  std::lock_guard lock(mutex_);
  // Hands over the records and leaves the list empty.
  return std::exchange(records_, {});
}

bool CControllerSim::WaitForRequests(size_t n, int timeoutMs) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return records_.size() >= n; });
}

size_t CControllerSim::DiscardedBytes() const {
  std::lock_guard lock(mutex_);
  return discarded_;
}

void CControllerSim::AppendToReplies(std::vector<uint8_t> bytes, int count) {
  std::lock_guard lock(mutex_);
  trailer_ = std::move(bytes);
  // Empty bytes turn the trailer off whatever the count is. A negative count is never decremented
  // by TakePlanLocked, so it lasts until the next AppendToReplies.
  trailerCount_ = trailer_.empty() ? 0 : count;
}

ReplyPlan CControllerSim::TakePlanLocked() {
  ReplyPlan plan = faults_.Take(!held_.empty());
  // Only replies that are actually sent use up the trailer count. With a count of 2, the next two
  // sent replies carry it and then trailerCount_ is 0.
  if (trailerCount_ != 0 && !plan.drop) {
    plan.trailer = trailer_;
    if (trailerCount_ > 0) --trailerCount_;
  }
  return plan;
}

void CControllerSim::SendRaw(const std::vector<uint8_t>& bytes) {
  {
    std::lock_guard lock(mutex_);
    // The I/O thread moves these into out_ at the top of its next pass; bytes are dropped while no
    // link is up.
    if (!connected_ || bytes.empty()) return;
    rawPending_.push_back(bytes);
  }
  Wake();
}

void CControllerSim::RefuseClass(uint8_t frameClass, uint8_t flag) {
  std::lock_guard lock(mutex_);
  model_.Rules().RefuseClass(frameClass, flag);
}

bool CControllerSim::PutFile(uint8_t type, const std::string& name, std::vector<uint8_t> data) {
  std::lock_guard lock(mutex_);
  return model_.Store().Put(type, StoredFile{CFileStore::FitName(name), std::move(data)});
}

std::vector<StoredFile> CControllerSim::Files(uint8_t type) const {
  std::lock_guard lock(mutex_);
  return model_.Store().Files(type);
}

void CControllerSim::ClearFiles() {
  std::lock_guard lock(mutex_);
  model_.Store().Clear();
}

void CControllerSim::StallUploadAfter(int blocks) {
  std::lock_guard lock(mutex_);
  model_.Upload().SetBlockLimit(blocks);
}

TransferCounts CControllerSim::Transfers() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

bool CControllerSim::WaitForUploadAcks(size_t n, int timeoutMs) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return counts_.uploadAcks >= n; });
}

void CControllerSim::SetSystemParam(const std::string& name, float value) {
  std::lock_guard lock(mutex_);
  // Stores the float's exact bit pattern, which SystemParams returns as a uint32_t.
  model_.Params().Set(name, std::bit_cast<uint32_t>(value));
}

std::map<std::string, uint32_t> CControllerSim::SystemParams() const {
  std::lock_guard lock(mutex_);
  return model_.Params().All();
}

void CControllerSim::ClearSystemParams() {
  std::lock_guard lock(mutex_);
  model_.Params().Clear();
}

void CControllerSim::SetBoardVersion(uint32_t first, uint32_t second) {
  std::lock_guard lock(mutex_);
  model_.Rules().SetBoardVersion(first, second);
}

void CControllerSim::SetErrorCodes(const std::array<uint32_t, kErrorCodeCount>& codes) {
  std::lock_guard lock(mutex_);
  model_.Rules().SetErrorCodes(codes);
}

DncRecord CControllerSim::Dnc() const {
  std::lock_guard lock(mutex_);
  return model_.Dnc().Snapshot();
}

DncWork CControllerSim::DncWorkState() const {
  std::lock_guard lock(mutex_);
  return model_.Dnc().Work();
}

void CControllerSim::SetDncNotReady(int replies, int afterChunks) {
  std::lock_guard lock(mutex_);
  model_.Dnc().SetNotReady(replies, afterChunks);
}

void CControllerSim::SetDncKeepAllBytes(bool keep) {
  std::lock_guard lock(mutex_);
  model_.Dnc().SetKeepAll(keep);
}

// ---- I/O thread ----

void CControllerSim::Run() {
  for (;;) {
    bool disconnect = false;
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      while (!rawPending_.empty()) {
        // Raw writes are due now but queue behind the items already in out_, so they follow
        // replies queued earlier.
        out_.push_back({Clock::now(), std::move(rawPending_.front()), false});
        rawPending_.pop_front();
      }
    }
    // Runs before PumpWrites so a keep-alive that is due goes out in this same pass.
    MaybeKeepAlive();
    if (!PumpWrites()) break;
    {
      std::lock_guard lock(mutex_);
      // Checked after this pass's writes. Once the byte budget reaches 0 the loop ends and the
      // link closes.
      disconnect = disconnectAfter_ && *disconnectAfter_ == 0;
    }
    if (disconnect) break;

    // POLLOUT is asked for only while a write is partly done; otherwise poll would return at once
    // on every writable link. Items not yet due are covered by the poll timeout instead.
    pollfd fds[2] = {{fd_, static_cast<short>(POLLIN | (writing_.empty() ? 0 : POLLOUT)), 0},
                     {wakeFd_, POLLIN, 0}};
    const int r = poll(fds, 2, PollTimeoutMs());
    if (r < 0) {
      // A signal interrupting poll is not an error; any other poll failure ends the link.
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      // Draining resets the counter so the next poll blocks again.
      [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
    }
    // Hang-up and error are passed to HandleInput, whose read then returns 0 or fails and ends the
    // link.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!HandleInput()) break;
    }
  }
  CloseLink();
}

bool CControllerSim::HandleInput() {
  uint8_t buf[4096];
  const ssize_t n = read(fd_, buf, sizeof buf);
  // A read of 0 means the peer closed the link.
  if (n == 0) return false;
  // Having nothing to read, or being interrupted, keeps the link; any other read error ends it.
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  size_t take = static_cast<size_t>(n);
  {
    std::lock_guard lock(mutex_);
    if (disconnectAfter_) {
      // Only the bytes within the budget reach the framer. With a budget of 10 and a 25-byte read,
      // 10 are fed, the budget becomes 0 and Run breaks on its next pass.
      take = std::min(take, *disconnectAfter_);
      *disconnectAfter_ -= take;
    }
  }
  framer_.Feed(buf, take);
  Serve();
  std::lock_guard lock(mutex_);
  // Copied under the lock, because framer_ belongs to the I/O thread and DiscardedBytes runs on
  // others.
  discarded_ = framer_.DiscardedBytes();
  return true;
}

void CControllerSim::Serve() {
  for (;;) {
    bool data = false, ackAwaited = false;
    {
      std::lock_guard lock(mutex_);
      // The model flags are read under the lock, but the framer is used outside it, since only
      // this thread touches the framer.
      data = model_.Download().ExpectsData();
      ackAwaited = model_.Upload().AwaitingAck();
    }
    if (data) {
      // While a download expects data, buffered bytes go to the model rather than the framer. The
      // loop stops when nothing is buffered or the model took nothing.
      if (framer_.Buffered() == 0 || !TakeDownloadData()) return;
      continue;
    }
    // A frame never begins with 0x16, so the byte in front is the acknowledgement.
    if (ackAwaited && framer_.Buffered() > 0 && framer_.Data()[0] == CFileUpload::kAckByte) {
      framer_.Skip(1);
      {
        std::lock_guard lock(mutex_);
        model_.Upload().Acknowledge();
        ++counts_.uploadAcks;
      }
      changed_.notify_all();
      SendUploadBlock();
      continue;
    }
    RequestFrame frame;
    const auto r = framer_.Next(&frame);
    if (r == CRequestFramer::Result::kNeedMore) return;
    // Any other result consumed bytes without yielding a frame, so the loop looks again.
    if (r == CRequestFramer::Result::kFrame) HandleFrame(std::move(frame));
  }
}

void CControllerSim::HandleFrame(RequestFrame frame) {
  HandledRequest handled;
  ReplyPlan plan;
  int splitPauseMs = 0;
  {
    std::lock_guard lock(mutex_);
    handled = model_.Handle(frame, chunkSize_);
    plan = TakePlanLocked();
    splitPauseMs = splitPauseMs_;
    // The recorded reply length is capped at kMaxReplyPayload.
    frame.replyLength = static_cast<int>(std::min(handled.answer.payload.size(), kMaxReplyPayload));
    frame.replyFlag = handled.answer.flag;
    frame.replyDropped = plan.drop;
    if (!model_.Dnc().KeepAll() && frame.Op() == kOpDncData && frame.payload.size() > kDncDataHead)
      frame.payload.resize(kDncDataHead);
    records_.push_back(std::move(frame));
    // A start whose reply is swallowed sends nothing: the server gave up on it.
    if (handled.startUpload && plan.drop) model_.Upload().Reset();
  }
  // Notified after the record is pushed, so WaitForRequests sees the new frame.
  changed_.notify_all();
  if (plan.drop) return;
  // Built and queued outside the lock, since Emit touches only fields of the I/O thread.
  Emit(CReplyFrame::Build(handled.answer.payload, handled.answer.flag, handled.status, plan.shape), plan,
       splitPauseMs);
  // Queued after the reply, so the first upload block follows the reply that started the upload.
  if (handled.startUpload) SendUploadBlock();
}

bool CControllerSim::TakeDownloadData() {
  bool chunkDone = false;
  size_t used = 0;
  {
    std::lock_guard lock(mutex_);
    // Feed reports how many buffered bytes it took and whether a chunk is now complete.
    used = model_.Download().Feed(framer_.Data(), framer_.Buffered(), &chunkDone);
  }
  framer_.Skip(used);
  if (chunkDone) SendChunkAck();
  return used > 0;
}

void CControllerSim::SendChunkAck() {
  ReplyPlan plan;
  std::vector<uint8_t> status;
  int splitPauseMs = 0;
  {
    std::lock_guard lock(mutex_);
    plan = TakePlanLocked();
    status = model_.NextStatus();
    splitPauseMs = splitPauseMs_;
    // Dropped and sent chunk acknowledgements are counted apart.
    ++(plan.drop ? counts_.chunkAcksDropped : counts_.chunkAcks);
  }
  if (!plan.drop) Emit(CReplyFrame::Build({}, 0, status, plan.shape), plan, splitPauseMs);
}

void CControllerSim::SendUploadBlock() {
  std::vector<uint8_t> block;
  {
    std::lock_guard lock(mutex_);
    block = model_.Upload().NextBlock();
    // An empty block means the upload has finished or is stalled by StallUploadAfter, so nothing
    // is queued.
    if (block.empty()) return;
    ++counts_.uploadBlocks;
  }
  // Behind the reply that started the upload (or the acknowledgement), in a write of its own.
  out_.push_back({Clock::now(), std::move(block), false});
}

void CControllerSim::Emit(std::vector<uint8_t> bytes, const ReplyPlan& plan, int splitPauseMs) {
  // The trailer joins the reply's own bytes, so it goes out in the same write.
  bytes.insert(bytes.end(), plan.trailer.begin(), plan.trailer.end());
  if (plan.merge) {
    // A merged reply is held back and placed in front of the next reply Emit handles.
    held_ = std::move(bytes);
    return;
  }
  if (!held_.empty()) {
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    bytes = std::exchange(held_, {});
  }
  const auto due = Clock::now() + std::chrono::milliseconds(plan.delayMs);
  // Cuts the reply into packet-sized writes spaced splitPauseMs apart. For 10 bytes with packet 4,
  // writes of 4, 4 and 2 bytes are due at due, +pause and +2·pause, the last two as continuations.
  if (plan.packet > 0 && bytes.size() > plan.packet) {
    auto at = due;
    for (size_t from = 0; from < bytes.size(); from += plan.packet) {
      const size_t to = std::min(from + plan.packet, bytes.size());
      out_.push_back({at, std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                               bytes.begin() + static_cast<std::ptrdiff_t>(to)),
                      from > 0});
      at += std::chrono::milliseconds(splitPauseMs);
    }
  } else if (plan.split && bytes.size() >= 2) {
    // A splitAt of 0 splits in the middle; otherwise it is clamped so both halves are non-empty.
    // For 9 bytes, 0 gives 4+5 and 20 gives 8+1.
    const size_t at = plan.splitAt == 0 ? bytes.size() / 2 : std::clamp<size_t>(plan.splitAt, 1, bytes.size() - 1);
    std::vector<uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    bytes.resize(at);
    out_.push_back({due, std::move(bytes), false});
    out_.push_back({due + std::chrono::milliseconds(splitPauseMs), std::move(rest), true});
  } else {
    out_.push_back({due, std::move(bytes), false});
  }
}

bool CControllerSim::PumpWrites() {
  const auto now = Clock::now();
  for (;;) {
    if (writing_.empty()) {
      // Only the front item is checked, so a later item never overtakes one that is not yet due,
      // and order is kept.
      if (out_.empty() || out_.front().due > now) return true;
      writing_ = std::move(out_.front().bytes);
      written_ = 0;
      out_.pop_front();
      // Empty items are skipped without a write.
      if (writing_.empty()) continue;
    }
    const uint8_t* p = writing_.data() + written_;
    const size_t left = writing_.size() - written_;
    // MSG_NOSIGNAL makes a closed peer fail the send with an error instead of raising SIGPIPE.
    const ssize_t n = isSocket_ ? send(fd_, p, left, MSG_NOSIGNAL) : write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full link keeps the rest in writing_ and waits for POLLOUT; any other error ends the
      // link.
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    written_ += static_cast<size_t>(n);
    if (written_ < writing_.size()) return true;  // the rest when the link can take it
    writing_.clear();
    written_ = 0;
  }
}

void CControllerSim::MaybeKeepAlive() {
  if (!isSocket_ || options_.keepAliveMs <= 0) return;
  const auto now = Clock::now();
  if (now < nextKeepAlive_) return;
  // Never between the two halves of a reply, nor inside a write in progress.
  if (!writing_.empty() || (!out_.empty() && out_.front().continuation)) return;
  // Pushed to the front so it goes out before queued items not yet due, as a write of its own.
  out_.push_front({now, std::vector<uint8_t>(std::begin(kKeepAlive), std::end(kKeepAlive)), false});
  nextKeepAlive_ = now + std::chrono::milliseconds(options_.keepAliveMs);
}

int CControllerSim::PollTimeoutMs() const {
  std::optional<Clock::time_point> wake;
  if (writing_.empty() && !out_.empty()) wake = out_.front().due;
  // Mirrors MaybeKeepAlive's conditions, so poll does not wake for a keep-alive that could not be
  // sent.
  const bool keepAliveMayGo = writing_.empty() && (out_.empty() || !out_.front().continuation);
  if (isSocket_ && options_.keepAliveMs > 0 && keepAliveMayGo)
    wake = wake ? std::min(*wake, nextKeepAlive_) : nextKeepAlive_;
  if (!wake) return -1;
  // Rounding up keeps poll from waking just before the due time and spinning: a write due in 0.3
  // ms gives 1. The result is clamped to 0..60000, and -1 above means wait without limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

void CControllerSim::CloseLink() {
  if (fd_ >= 0) close(fd_);
  if (slaveFd_ >= 0) close(slaveFd_);
  fd_ = -1;
  slaveFd_ = -1;
  {
    std::lock_guard lock(mutex_);
    connected_ = false;
    // A pending disconnect belongs to the link that has just ended.
    disconnectAfter_.reset();
  }
  changed_.notify_all();
}

}  // namespace tevo::sim
