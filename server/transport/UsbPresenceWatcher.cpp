/*
 * Runs the presence check on a thread of its own. Start sets the flag and launches Run; Run lists
 * the devices each period and closes slot 1 when the name is gone; Stop clears the flag under the
 * mutex, wakes Run and joins it.
 */
#include "server/transport/UsbPresenceWatcher.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace tevo {

CUsbPresenceWatcher::CUsbPresenceWatcher(CSerialPort& serial, IUsbDevices& devices,
                                         std::chrono::milliseconds period)
    : serial_(serial), devices_(devices), period_(period) {}

CUsbPresenceWatcher::~CUsbPresenceWatcher() { Stop(); }

bool CUsbPresenceWatcher::Start(const std::string& friendlyName) {
  Stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is set before the thread starts, so Watching() is true at once and Run's loop is
    // entered.
    watching_ = true;
  }
  try {
    thread_ = std::thread(&CUsbPresenceWatcher::Run, this, friendlyName);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mutex_);
    watching_ = false;
    return false;
  }
  return true;
}

void CUsbPresenceWatcher::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    watching_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool CUsbPresenceWatcher::Watching() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return watching_;
}

void CUsbPresenceWatcher::Run(std::string friendlyName) {
  std::vector<UsbDevice> devices;
  std::unique_lock<std::mutex> lock(mutex_);
  while (watching_) {
    // The lock is released while listing, so Stop and Watching do not wait on a slow list.
    lock.unlock();
    // A list that cannot be read ends the watch; the port stays open and the
    // flag stays set.
    int listed = USB_SYSTEM;
    try {
      listed = devices_.List(&devices);
    } catch (...) {
      listed = USB_SYSTEM;  // out of memory: as a list that cannot be read
    }
    if (listed != USB_OK) return;
    const bool present = std::any_of(devices.begin(), devices.end(),
                                     [&](const UsbDevice& d) { return d.friendlyName == friendlyName; });
    lock.lock();
    if (!present) {
      // Checked again under the lock: a Stop that cleared the flag during the list keeps the
      // watcher from closing the port.
      if (watching_) {
        serial_.UT_Close(1);
        watching_ = false;
      }
      return;
    }
    // The predicate ends the wait as soon as Stop clears the flag, and a spurious wake-up sleeps
    // on.
    wake_.wait_for(lock, period_, [this] { return !watching_; });
  }
}

}  // namespace tevo
