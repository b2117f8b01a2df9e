/*
 * Turns the library's integer results into short explanations and vrcctl exit codes. ResultText
 * first checks the two file transfers, whose negative codes come from the server, and falls back
 * to the shared table for any code they do not name. ExitCodeFor maps the same results onto
 * process exit codes. ExitCodeHelp holds the matching text for --help.
 */
#include "ResultText.h"

#include <cstring>

namespace vrcctl {

namespace {

// A null call name matches nothing, so ResultText then uses only the shared table.
bool Is(const char* call, const char* name) { return call != nullptr && std::strcmp(call, name) == 0; }

}  // namespace

const char* ResultText(const char* call, int result) {
  // DownloadFile and UploadFile give the server's result itself.
  if (Is(call, "DownloadFile")) {
    switch (result) {
      case -1:
        return "the PC file cannot be opened, or the controller refused the close";
      case -2:
        return "file name refused (8.3 name with the type's extension) or argument refused";
      case -4:
        return "link failure";
      case -9:
        return "the controller refused the create, a chunk failed, or the transfer was cancelled";
      default:
        break;
    }
  }
  if (Is(call, "UploadFile")) {
    switch (result) {
      case -1:
        return "the controller refused the upload start, or the PC file cannot be created";
      case -4:
        return "link failure or a data block missing";
      case -11:
        return "the controller refused the upload";
      default:
        break;
    }
  }
  // Reached for every other call, and for transfer codes not listed above, e.g. DownloadFile's 1
  // or -3.
  switch (result) {
    case 1:
      return "success";
    case -1:
      return "failed or refused";
    case -2:
      // InitBoard gives -2 and -5 meanings of its own; every other call gets the general ones.
      return Is(call, "InitBoard") ? "another call in progress" : "argument refused";
    case -3:
      return "no reply from the server in time";
    case -4:
      return "the server reported an error code";
    case -5:
      return Is(call, "InitBoard") ? "the server could not be started" : "no server";
    case -6:
      return "another call of this process is in progress";
    case -7:
      return "the reply window could not be made";
    default:
      // Any code not listed, such as 0 or -8, is taken as a code the server passed through.
      return "error code reported by the server";
  }
}

int ExitCodeFor(int result) {
  if (result == 1) return kExitOk;
  // Results -1 to -7 become exit codes 1 to 7, e.g. -3 gives 3; -8 and -10 fall through to 12,
  // since only -9 and -11 keep their own codes.
  if (result >= -7 && result <= -1) return -result;
  if (result == -9 || result == -11) return -result;
  return kExitOtherResult;
}

const char* ExitCodeHelp() {
  return "Exit codes (the result of the call that decided the command):\n"
         "   0  result 1: success\n"
         "   1  result -1: failed or refused\n"
         "   2  result -2: argument refused (init: another call in progress;\n"
         "      download: file name refused)\n"
         "   3  result -3: no reply from the server in time\n"
         "   4  result -4: the server reported an error code (download, upload:\n"
         "      link failure)\n"
         "   5  result -5: no server (init: it could not be started)\n"
         "   6  result -6: another call of this process is in progress\n"
         "   7  result -7: the reply window could not be made\n"
         "   9  result -9: download: create refused, a chunk failed, or cancelled\n"
         "  11  result -11: upload: the controller refused the upload\n"
         "  12  any other result\n"
         "  64  usage: unknown command or bad arguments\n"
         "Output: nothing but the command's data on success; a failure is one line\n"
         "on standard error, \"vrcctl: <command>: <call> -> <result> (<meaning>)\".\n"
         "-v prints every library call as \"<call> -> <result> (<meaning>)\" on\n"
         "standard error. --json prints one JSON object on standard output (status\n"
         "--watch: one per line, each time the status changes).\n";
}

}  // namespace vrcctl
