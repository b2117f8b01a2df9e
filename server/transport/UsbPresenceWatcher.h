#pragma once
// Watches, while the USB link is open, that the controller's port is still
// present: every period it lists the USB devices and looks for the port's
// friendly name (exact, case-sensitive). When the name is gone it closes
// slot 1 of the serial port, so that the link's next read or write fails, and
// ends. When the device list cannot be read it ends at once and leaves the
// port open (the watching flag then stays set until Stop).
//
// Thread rules: Start, Stop and Watching are called on the link thread; the
// watcher runs on a thread of its own, which touches only the watching flag,
// its copy of the name, the device list and UT_Close(1). Stop wakes the
// watcher at once (it never sleeps out its period) and returns after the
// thread has ended, so the watcher never closes a port opened after Stop.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/UsbDevices.h"
#include "server/transport/SerialPort.h"

namespace tevo {

class CUsbPresenceWatcher {
 public:
  CUsbPresenceWatcher(CSerialPort& serial, IUsbDevices& devices, std::chrono::milliseconds period);
  ~CUsbPresenceWatcher();  // Stop()
  CUsbPresenceWatcher(const CUsbPresenceWatcher&) = delete;
  CUsbPresenceWatcher& operator=(const CUsbPresenceWatcher&) = delete;

  // Stops a watcher that still runs, then watches `friendlyName`. False when
  // no thread could be started (nothing is watched then).
  bool Start(const std::string& friendlyName);
  // Clears the watching flag, wakes the watcher and waits for its thread.
  void Stop();
  // The watching flag: set by Start, cleared by Stop and by the watcher when
  // it closed the port.
  bool Watching() const;

 private:
  void Run(std::string friendlyName);

  CSerialPort& serial_;
  IUsbDevices& devices_;
  const std::chrono::milliseconds period_;

  // Guards watching_; the watcher waits on wake_ under it, and closes the
  // port while holding it so a Stop that has begun never races that close.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool watching_ = false;
  std::thread thread_;  // started and joined on the link thread only
};

}  // namespace tevo
