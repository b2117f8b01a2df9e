#pragma once
// The worker's dispatch table for the controller: one handler per request
// code, each unpacking its arguments from the slot (d+n u32, f+n f32, b+n
// byte, s+n text at offset n), calling the command set, the file transfer or
// the link channel, and writing its reply payload at the start of the slot's
// data area.
//
// Texts are taken up to their 0 byte, and never past the request's length:
// a request without the terminator uses the bytes it carried.
//
// Thread rules: the handlers run on the worker with the board lock held.

namespace tevo {

class CBoard;
class CCommandTable;
class CFileTransfer;
class CLinkChannel;

class CBoardCommands {
 public:
  // Registers every controller request code in `table`. The objects must
  // outlive the table's use.
  static void Register(CCommandTable& table, CBoard& board, CFileTransfer& files, CLinkChannel& channel);
};

}  // namespace tevo
