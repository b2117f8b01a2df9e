/* The public header compiled as C and linked against the shared library:
 * every export must be declared with C linkage and exported, and the calls
 * that need no server behave as documented before InitBoard. */
#define _DEFAULT_SOURCE
#include "VRC734.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* A common function-pointer type lets exports with different signatures share one array. The casts
   only take addresses; nothing is called through them. */
typedef void (*AnyFunction)(void);

/* Taking every export's address makes the link fail if one is missing. */
static const AnyFunction kExports[] = {
    (AnyFunction)InitBoard, (AnyFunction)GetCurCanUseCommType, (AnyFunction)SetLinkType,
    (AnyFunction)GetClientNum, (AnyFunction)GetClientInfo, (AnyFunction)OpenLink,
    (AnyFunction)CloseLink, (AnyFunction)GetBoardVersion, (AnyFunction)GetServerVersion,
    (AnyFunction)SetCmdExecuteMode, (AnyFunction)SetClientLogicID, (AnyFunction)Send_Data,
    (AnyFunction)Read_Data, (AnyFunction)GetFileNum, (AnyFunction)Open_File,
    (AnyFunction)DownloadFile, (AnyFunction)UploadFile, (AnyFunction)DeletFile,
    (AnyFunction)DeletAll, (AnyFunction)HMI_Jog, (AnyFunction)HMI_FastLine4,
    (AnyFunction)HMI_StartDNCWork, (AnyFunction)HMI_StartWork, (AnyFunction)HMI_PauseWork,
    (AnyFunction)HMI_ResumeWork, (AnyFunction)HMI_Stop, (AnyFunction)HMI_DatumAll,
    (AnyFunction)HMI_Datum, (AnyFunction)HMI_GetStatus, (AnyFunction)HMI_SetLaserMode,
    (AnyFunction)HMI_SetLogicPoint, (AnyFunction)HMI_CancelLogicPoint,
    (AnyFunction)SetSystemParam, (AnyFunction)GetSystemParam,
    (AnyFunction)SetKeyBoardCmdExcuteSrc, (AnyFunction)SetOutputStatus_Bit,
    (AnyFunction)ClearMachineAlm, (AnyFunction)GetAllOfErrorCode,
    (AnyFunction)HMI_StartWorkWhileDownload, (AnyFunction)ReadFileData, (AnyFunction)HMI_GradualDA,
};

static int failures = 0;

/* Records a failure and carries on, so one run reports every failed check. main turns the count
   into the exit code. */
static void Check(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

int main(void) {
  /* mkdtemp replaces the six X's in place, so the template must be a writable array, not a string
     literal. */
  char dir[] = "/tmp/vt.XXXXXX";
  unsigned char status[200];
  unsigned i;
  /* Nonzero starting values let the checks see that GetClientNum and GetServerVersion write their
     outs. */
  int count = 7;
  int libraryVersion = 0;
  int serverVersion = 0;

  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    return 1;
  }
  /* Sets TEVO_RUNTIME_DIR to the fresh directory before any export is called. The rmdir at the end
     only succeeds if the directory is still empty. */
  setenv("TEVO_RUNTIME_DIR", dir, 1);

  /* Counts the table's entries, so an export dropped from the table, or one added without changing
     41, fails here. */
  Check(sizeof kExports / sizeof kExports[0] == 41, "41 exports");

  /* Prefilled with 0xFF, so the zero scan below proves HMI_GetStatus wrote all 200 bytes. */
  memset(status, 0xFF, sizeof status);
  Check(HMI_GetStatus(status, (int)sizeof status) == 1, "HMI_GetStatus returns 1");
  for (i = 0; i < sizeof status; ++i)
    if (status[i] != 0) break;
  Check(i == sizeof status, "status area is zero at load");
  /* A negative length must be refused with -2, not read as a size. */
  Check(HMI_GetStatus(status, -1) == -2, "negative length refused");

  /* These checks expect -5 from server-bound calls made before InitBoard, with count reset from 7
     to 0. */
  Check(GetClientNum(&count) == -5, "GetClientNum before InitBoard");
  Check(count == 0, "GetClientNum writes 0 on failure");
  Check(GetServerVersion(&libraryVersion, &serverVersion) == -5, "GetServerVersion before InitBoard");
  Check(libraryVersion != 0, "library version written");
  /* SetCmdExecuteMode needs no server, so it must already succeed with 1. */
  Check(SetCmdExecuteMode(3) == 1, "SetCmdExecuteMode before InitBoard");

  rmdir(dir);
  if (failures == 0) printf("c_header_test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
