#include "ResultText.h"

namespace vrcctl {

const char* ResultText(int result) {
  switch (result) {
    case 1:
      return "success";
    case -1:
      return "failed or refused";
    case -2:
      return "argument refused (or another call in progress, for init)";
    case -3:
      return "no reply from the server in time";
    case -4:
      return "the server reported an error code";
    case -5:
      return "no server (or it could not be started)";
    case -6:
      return "another call of this process is in progress";
    case -7:
      return "the reply window could not be made";
    default:
      return "error code reported by the server";
  }
}

}  // namespace vrcctl
