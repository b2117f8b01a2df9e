#pragma once
// Hands a transfer's progress to several sinks in turn: the window's
// progress dialog (when there is a view) and the push to the client library
// (always, headless too).
//
// Thread rules: the transferring thread. Set the sinks before transfers run.

#include <vector>

#include "server/controller/FileTransfer.h"

namespace tevo {

class CProgressFanOut : public IProgressSink {
 public:
  // A null sink is skipped.
  void Add(IProgressSink* sink) {
    if (sink) sinks_.push_back(sink);
  }
  void Show() override {
    for (IProgressSink* s : sinks_) s->Show();
  }
  void Percent(int percent) override {
    for (IProgressSink* s : sinks_) s->Percent(percent);
  }
  void Hide() override {
    for (IProgressSink* s : sinks_) s->Hide();
  }

 private:
  std::vector<IProgressSink*> sinks_;
};

}  // namespace tevo
