#pragma once
// A stand-in for the system's USB devices: lists either a fixed list or what
// the real sysfs listing finds in a fixture tree, counts the list and restart
// calls, and stands in for the kernel's restart call (by default it succeeds
// and changes nothing; a test can make it fail or bring a device back).
//
// List may run on the presence watcher's thread: the counters and the fail
// switch are atomic; the fixed list and the restart hook are set before use.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/UsbDevices.h"

namespace tevo::test {

class CFakeUsbDevices final : public IUsbDevices {
 public:
  // Restart hook: called with the 1-based number of the restart call.
  using RestartHook = std::function<int(int call, const UsbDevice& device)>;

  // Lists what `real` lists; only restarts are faked.
  explicit CFakeUsbDevices(std::unique_ptr<IUsbDevices> real) : real_(std::move(real)) {}
  // Lists `fixed`; port device paths are "/dev/<port>".
  explicit CFakeUsbDevices(std::vector<UsbDevice> fixed) : fixed_(std::move(fixed)) {}

  int List(std::vector<UsbDevice>* devices) override {
    ++lists_;
    if (listFails_) {
      devices->clear();
      ++failedLists_;  // counted once the failure is certain
      return USB_NOT_FOUND;
    }
    if (real_) return real_->List(devices);
    *devices = fixed_;
    return USB_OK;
  }
  int Restart(const UsbDevice& device) override {
    const int call = ++restarts_;
    restarted_.push_back(device.instanceId);
    return hook_ ? hook_(call, device) : USB_OK;
  }
  std::string PortDevicePath(const std::string& portName) const override {
    return real_ ? real_->PortDevicePath(portName) : "/dev/" + portName;
  }

  void OnRestart(RestartHook hook) { hook_ = std::move(hook); }
  void FailLists(bool fail) { listFails_ = fail; }
  int Lists() const { return lists_; }
  // Lists that were answered with a failure.
  int FailedLists() const { return failedLists_; }
  int Restarts() const { return restarts_; }
  // Instance ids of the devices restarted, in order (link thread only).
  const std::vector<std::string>& Restarted() const { return restarted_; }

 private:
  std::unique_ptr<IUsbDevices> real_;
  std::vector<UsbDevice> fixed_;
  RestartHook hook_;
  std::atomic<int> lists_{0};
  std::atomic<int> failedLists_{0};
  std::atomic<int> restarts_{0};
  std::atomic<bool> listFails_{false};
  std::vector<std::string> restarted_;
};

}  // namespace tevo::test
