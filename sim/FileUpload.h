#pragma once
// A controller file going up to the server: upload begin (general op 27)
// selects it, upload start (op 28) starts it, and the controller then sends
// it raw in blocks of at most 512 bytes, each block after the server
// acknowledged the one before with the single byte 0x16. Not thread-safe:
// the owner locks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tevo::sim {

class CFileUpload {
 public:
  static constexpr size_t kBlockSize = 512;
  static constexpr uint8_t kAckByte = 0x16;

  // Selects `data` for the next start; ends an upload in progress.
  void Select(std::vector<uint8_t> data);
  bool Selected() const { return selected_; }
  size_t Size() const { return data_.size(); }

  // Starts sending the selected file from its first byte; false when none is
  // selected. The selection is used up.
  bool Start();

  // The next block to send, and from then on an acknowledgement is awaited.
  // Empty when the file is done, nothing is started, an acknowledgement is
  // still awaited, or the block limit is reached.
  std::vector<uint8_t> NextBlock();

  // True while a block was sent and its 0x16 has not come.
  bool AwaitingAck() const { return awaiting_; }
  void Acknowledge() { awaiting_ = false; }

  // Blocks sent per upload before it stalls (the rest is never sent); < 0: no limit.
  void SetBlockLimit(int blocks) { blockLimit_ = blocks; }

  // Drops the selection and any upload in progress (not the block limit).
  void Reset();

 private:
  std::vector<uint8_t> data_;
  bool selected_ = false;
  bool running_ = false;
  bool awaiting_ = false;
  size_t offset_ = 0;
  int blocksSent_ = 0;
  int blockLimit_ = -1;
};

}  // namespace tevo::sim
