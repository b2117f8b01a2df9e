#pragma once
// What the link needs of the USB side besides the serial port itself: opening
// the port of a controller by its id, and counting and listing the USB
// controllers that are present.

#include <cstdint>

namespace tevo {

class IUsbControllers {
 public:
  virtual ~IUsbControllers() = default;
  // Opens the port of the controller whose id is `target`; 1 when open.
  virtual int OpenUsbController(uint32_t target, uint32_t baud) = 0;
  virtual int Usb_GetClientCount(int32_t* count) = 0;
  virtual int Usb_GetClientByIndex(int32_t index, uint32_t* serial, int32_t* id) = 0;
  // Fills at most capacityPairs (serial, id) pairs; returns 0.
  virtual int Usb_ListClients(int32_t* count, uint32_t* pairs, int capacityPairs) = 0;
  // Closes the port and stops watching it.
  virtual void ClosePort() = 0;
};

// No USB controller discovery: none is ever present and none can be opened.
class CNoUsbControllers final : public IUsbControllers {
 public:
  int OpenUsbController(uint32_t, uint32_t) override { return -1; }
  int Usb_GetClientCount(int32_t* count) override {
    if (count) *count = 0;
    return -1;
  }
  int Usb_GetClientByIndex(int32_t, uint32_t* serial, int32_t* id) override {
    if (serial) *serial = 0;
    if (id) *id = -1;
    return -1;
  }
  int Usb_ListClients(int32_t* count, uint32_t*, int) override {
    if (count) *count = 0;
    return 0;
  }
  void ClosePort() override {}
};

}  // namespace tevo
