/*
 * Serves the main dialog's layout as a fixed, compile-time table of control rows and answers
 * lookups into it. Controls exposes the whole table in creation order, Find searches it by id, and
 * Caption picks a row's text for the chosen language. FileFilter maps the three controls that open
 * a file dialog to their filter strings. Every function is static and reads only constant data, so
 * repeated calls always give the same answers.
 */
#include "server/app/DialogTemplate.h"

#include <array>

#include "server/app/ShellInput.h"

namespace tevo {
namespace {

using K = ControlKind;

// Ids 1034 to 1040 exist only in the Chinese template. The group box and the
// two status labels carry no id. Places of the hidden controls that the
// template leaves open are given inside the dialog, where they never show.
constexpr std::array<DialogControl, 45> kControls{{
    {ctl::kOk, K::kButton, "确定", "OK", 189, 171, 50, 14, true, true},
    {ctl::kCancel, K::kButton, "取消", "Cancel", 189, 171, 50, 14, true, true},
    {ctl::kAddressLabel, K::kStatic, "本机IP：0.0.0.0", "本机IP：0.0.0.0", 13, 12, 83, 10, true, true},
    {ctl::kDhcpCheck, K::kCheckbox, "DHCP", "DHCP", 99, 8, 32, 10, true, true},
    {ctl::kConsoleCheck, K::kCheckbox, "控制台", "Console", 99, 17, 39, 10, true, true},
    {ctl::kLogView, K::kEdit, "", "", 139, 7, 111, 82, true, true},
    {-1, K::kGroupBox, "文件", "File", 9, 53, 112, 42, true, true},
    {ctl::kLinkTypes, K::kButton, "查看链接类型", "CheckLink", 13, 35, 50, 15, true, true},
    {ctl::kUsbLink, K::kButton, "建立USB链接", "OpenUsbLink", 66, 28, 50, 15, true, true},
    {ctl::kLanLink, K::kButton, "建立网络链接", "OpenLanLink", 66, 43, 50, 15, true, true},
    {ctl::kFileList, K::kButton, "文件列表", "ListFile", 14, 61, 50, 15, true, true},
    {ctl::kDeleteFile, K::kButton, "删除文件", "DeletFile", 66, 61, 50, 15, true, true},
    {ctl::kDownload, K::kButton, "下载文件", "Download", 14, 77, 50, 15, true, true},
    {ctl::kDeleteAll, K::kButton, "删除所有文件", "DeletAll", 66, 77, 50, 15, true, true},
    {ctl::kJogUpTemplate, K::kButton, "上", "Up", 186, 114, 18, 15, true, true},
    {ctl::kJogDownTemplate, K::kButton, "下", "Down", 186, 152, 18, 15, true, true},
    {ctl::kJogLeftTemplate, K::kButton, "左", "Left", 162, 133, 18, 15, true, true},
    {ctl::kJogRightTemplate, K::kButton, "右", "Right", 209, 133, 18, 15, true, true},
    {ctl::kHome, K::kButton, "原点", "ORG", 186, 133, 18, 15, true, true},
    {ctl::kStart, K::kButton, "启动", "Start", 209, 114, 18, 15, true, true},
    {ctl::kStop, K::kButton, "停止", "Stop", 209, 152, 18, 15, true, true},
    {ctl::kGradualDa, K::kButton, "DA渐变", nullptr, 147, 179, 34, 15, true, true},
    {ctl::kCloseFile, K::kButton, "CloseFile", "CloseFile", 13, 100, 50, 14, false, true},
    {ctl::kUploadFile, K::kButton, "UpLoadFile", "UpLoadFile", 66, 100, 50, 14, false, true},
    {ctl::kHmi, K::kButton, "HMI", "HMI", 13, 116, 50, 14, false, true},
    {ctl::kVersion, K::kButton, "Version", "Version", 66, 116, 50, 14, false, true},
    {ctl::kStatus, K::kButton, "Status", "Status", 13, 132, 50, 14, false, true},
    {ctl::kModifyParam, K::kButton, "ModifyParam", "ModifyParam", 66, 132, 50, 14, false, true},
    {ctl::kDnc, K::kButton, "DNC", "DNC", 13, 148, 50, 14, false, true},
    {ctl::kClearAlarm, K::kButton, "ClearAlm", "ClearAlm", 66, 148, 50, 14, false, true},
    {ctl::kErrorCodes, K::kButton, "GetErrorCode", "GetErrorCode", 13, 164, 50, 14, false, true},
    {ctl::kClientNum, K::kButton, "ClientNum", nullptr, 66, 164, 50, 14, false, true},
    {ctl::kClient1, K::kButton, "Client1", nullptr, 13, 180, 50, 14, false, true},
    {ctl::kClient2, K::kButton, "Client2", nullptr, 66, 180, 50, 14, false, true},
    {ctl::kNewRead, K::kButton, "new读文件", nullptr, 120, 100, 40, 14, false, true},
    {ctl::kWorkWhileDownload, K::kButton, "边下载边加工", nullptr, 120, 116, 40, 14, false, true},
    {ctl::kSetLogic, K::kButton, "SetLogic", nullptr, 120, 132, 40, 14, false, true},
    {1028, K::kEdit, "", "", 120, 148, 30, 12, false, false},
    {1029, K::kEdit, "", "", 120, 162, 30, 12, false, false},
    {1030, K::kEdit, "", "", 120, 176, 30, 12, false, false},
    {1031, K::kEdit, "", "", 152, 100, 30, 12, false, false},
    {1032, K::kEdit, "", "", 152, 114, 30, 12, false, false},
    {1033, K::kEdit, "", "", 152, 128, 30, 12, false, false},
    {-1, K::kStatic, "机器状态", "机器状态", 184, 100, 40, 10, false, true},
    {-1, K::kStatic, "手动状态", "手动状态", 184, 170, 40, 10, false, true},
}};

}  // namespace

// The span views the namespace-scope array, which has static storage, so the span stays valid for
// the whole run and nothing is copied.
std::span<const DialogControl> CDialogTemplate::Controls() { return kControls; }

const DialogControl* CDialogTemplate::Find(int id) {
  // Rows without an id carry -1, so any negative id is refused here; without this, Find(-1) would
  // return the unnamed group box, the first such row.
  if (id < 0) return nullptr;
  // A linear scan of the rows in creation order; the first row with a matching id wins.
  for (const DialogControl& control : kControls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

std::string CDialogTemplate::Caption(const DialogControl& control, bool english) {
  // A null English caption marks a control that is absent from the English variant. Building a
  // std::string from a null pointer is undefined, so the null becomes "". For example, the
  // kGradualDa row yields "" in English.
  if (english) return control.english ? control.english : "";
  // Every row in the table sets a Chinese caption, so this path needs no null check.
  return control.chinese;
}

const char* CDialogTemplate::FileFilter(int controlId) {
  // Only kDownload, kDnc and kWorkWhileDownload have filters. Each string lists name and pattern
  // pairs separated by '|' and ends with '||'.
  switch (controlId) {
    case ctl::kDownload:
      // Five name and pattern pairs, with work files first; the adjacent literals join into one
      // string at compile time.
      return " Work File(*.wkf)|*.wkf|CFG File (*.ini)|*.ini|PLC Files (*.prg)|*.prg|"
             "PLC cfg (*.cfg)|*.cfg|All Files (*.*)|*.*||";
    case ctl::kDnc:
      return " Work File(*.wkf)|*.wkf|All Files (*.*)|*.*||";
    // A single pair limits this choice to work files.
    case ctl::kWorkWhileDownload:
      return " Work File(*.wkf)|*.wkf||";
    // Any other id gets null, including ids that are not in the table and -1.
    default:
      return nullptr;
  }
}

}  // namespace tevo
