#pragma once
// What the controller link needs of a transport: open and close the link to
// one controller, move bytes to and from it, wait until bytes have arrived,
// and count and list the controllers it can reach. The LAN controller server
// and the USB serial port each stand behind one; tests put a scripted
// transport in their place.
//
// Bytes are opaque here: a transport hands over what has arrived, in the
// pieces it arrived in or smaller ones, never more than the caller's room;
// what does not fit stays for the next Receive, in order.
//
// Thread rules: the thread that drives the link (the one holding the board
// lock) makes every call.

#include <cstdint>

namespace tevo {

class ILinkTransport {
 public:
  virtual ~ILinkTransport() = default;

  // 1: the link to the controller with id `target` is up; anything else: it
  // is not.
  virtual int Open(uint32_t target) = 0;
  // Ends the link to `target`; the transport's result.
  virtual int Close(uint32_t target) = 0;
  // 0: the bytes were handed over; anything else: they were not.
  virtual int Send(const uint8_t* bytes, int n) = 0;
  virtual int SendByte(uint8_t byte) = 0;
  // Moves up to `capacity` arrived bytes into `buffer`. n >= 1: bytes moved;
  // 0: nothing there; negative: the transport failed. Never waits.
  virtual int Receive(uint8_t* buffer, int capacity) = 0;
  // Sleeps until something may be there to receive, or `timeoutMs` passes.
  // True when Receive may have something to report.
  virtual bool WaitForData(int timeoutMs) = 0;

  // Controllers reachable over this transport. ListClients fills at most
  // capacityPairs (serial number, id) pairs and returns 0; the other two
  // return the transport's result.
  virtual int ListClients(int32_t* count, uint32_t* pairs, int capacityPairs) = 0;
  virtual int GetClientCount(int32_t* count) = 0;
  virtual int GetClientByIndex(int32_t index, uint32_t* serial, int32_t* id) = 0;
};

}  // namespace tevo
