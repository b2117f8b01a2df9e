/*
 * Records each shell-input call as one text line in call order, so tests compare what a window
 * reported against plain lists of strings. Take hands back everything recorded and empties the
 * record. One mutex guards the list, so the window may report from one thread while a test reads
 * from another.
 */
#pragma once
// An IShellInput that writes down what the window reported, one line per
// call ("Command 1005", "JogPressed 1", "CheckboxClicked 1003 1", ...).

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/app/ShellInput.h"

namespace tevo::test {

class RecordingInput : public IShellInput {
 public:
  // Numbers are written in decimal and booleans as 1 or 0, which is the form the tests' expected
  // strings use.
  void Command(int controlId) override { Add("Command " + std::to_string(controlId)); }
  void CheckboxClicked(int controlId, bool checked) override {
    Add("CheckboxClicked " + std::to_string(controlId) + (checked ? " 1" : " 0"));
  }
  void JogPressed(int button) override { Add("JogPressed " + std::to_string(button)); }
  void JogReleased(int button) override { Add("JogReleased " + std::to_string(button)); }
  void FileChosen(int controlId, const std::string& path) override {
    Add("FileChosen " + std::to_string(controlId) + " " + path);
  }
  void SysCommand(uint32_t command) override { Add("SysCommand " + std::to_string(command)); }
  void TrayNotify(uint32_t iconId, uint32_t mouseMessage) override {
    Add("TrayNotify " + std::to_string(iconId) + " " + std::to_string(mouseMessage));
  }
  void CancelTransfer() override { Add("CancelTransfer"); }

  // Everything reported so far, and forgets it.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> events;
    // Swapping with an empty vector under the lock returns every event and leaves the record empty
    // in one step, so no event is lost or returned twice.
    events.swap(events_);
    return events;
  }

 private:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }

  std::mutex mutex_;  // guards events_
  std::vector<std::string> events_;
};

}  // namespace tevo::test
