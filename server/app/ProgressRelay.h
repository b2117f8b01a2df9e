#pragma once
// Shows a download's progress in the window shell's progress dialog: the
// transfer's show, percent and hide go to the view as queued changes, so the
// transferring thread (the worker, or the window thread for the panel's
// download) never waits for the GUI.
//
// Thread rules: the transferring thread; the view queues.

#include "server/app/ShellView.h"
#include "server/controller/FileTransfer.h"

namespace tevo {

class CProgressRelay : public IProgressSink {
 public:
  explicit CProgressRelay(IShellView& view) : view_(view) {}
  void Show() override { view_.ShowProgress(); }
  void Percent(int percent) override { view_.SetProgress(percent); }
  void Hide() override { view_.HideProgress(); }

 private:
  IShellView& view_;
};

}  // namespace tevo
