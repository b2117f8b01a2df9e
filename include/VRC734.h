/*
 * VRC734 - client library of the controller link.
 *
 * Conventions
 * -----------
 * Results: every export returns a signed 32-bit result.
 *    1  success
 *   -1  the server or the controller failed or refused the request
 *   -2  an argument was refused (nothing sent, unless the export says so);
 *       InitBoard: another call of this process is in progress
 *   -3  no reply within 3 to 4 seconds
 *   -4  the server reported an error code (kept as the library's last status)
 *   -5  no server window (InitBoard: the server program could not be started)
 *   -6  another export of this process is in progress (nothing sent)
 *   -7  InitBoard: the reply window could not be made
 *   DownloadFile and UploadFile wait as long as the transfer lasts, or until
 *   the server that took the request is gone (-5, noticed within a second),
 *   and return the server's error code itself instead of -4.
 *   Replies carry no request number: after a -3 the server may still finish
 *   the request, and its late answer is taken out of the way when the next
 *   export starts. A next export that starts before the server is done with
 *   the timed-out request (up to 4 seconds of link time-out) may get that
 *   request's answer instead of its own.
 *
 * Buffers: the caller owns every buffer it passes; the library copies what it
 *   needs before returning and keeps no pointer. Out-parameters keep their
 *   values when an export fails, except where noted (GetCurCanUseCommType,
 *   GetClientNum, ReadFileData and GetServerVersion write theirs on failure).
 *
 * Threads: one export of a process runs at a time (-6 otherwise). Replies and
 *   status pushes are received on the thread that made the first InitBoard
 *   call, while it is inside an export; call every export from that thread.
 *   HMI_GetStatus and SetCmdExecuteMode take no part in this and may be
 *   called at any time.
 *
 * Before InitBoard: HMI_GetStatus returns the (zero) status area; every other
 *   export returns -5 and sends nothing.
 *
 * Extension: GetTransferProgress, declared below the 41 exports, is an
 *   addition of this library; the 41 behave the same with or without it. Like
 *   HMI_GetStatus it takes no busy flag, sends nothing and may be called from
 *   any thread at any time, e.g. from a second thread while DownloadFile
 *   waits on the first. It needs a server that pushes progress (code
 *   0x33010003): a server without it leaves the value where the library put
 *   it (0 at the start of a download, 100 when it succeeded).
 *
 * Axis numbers count from 1. Texts are single-byte and 0-terminated.
 */
#ifndef VRC734_H
#define VRC734_H

#ifdef _WIN32
#define VRC_API __stdcall
#else
#define VRC_API
#endif

#if defined(_WIN32) && defined(VRC734_BUILDING)
#define VRC_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define VRC_EXPORT __attribute__((visibility("default")))
#else
#define VRC_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Link and server */
VRC_EXPORT int VRC_API InitBoard(void);
VRC_EXPORT int VRC_API GetCurCanUseCommType(int* mask);
VRC_EXPORT int VRC_API SetLinkType(int type);
VRC_EXPORT int VRC_API GetClientNum(int* count);
VRC_EXPORT int VRC_API GetClientInfo(int index, int* id, int* serial);
VRC_EXPORT int VRC_API OpenLink(int target, int extra);
VRC_EXPORT int VRC_API CloseLink(int target);
VRC_EXPORT int VRC_API GetBoardVersion(int* first, int* second);
VRC_EXPORT int VRC_API GetServerVersion(int* libraryVersion, int* serverVersion);
VRC_EXPORT int VRC_API SetCmdExecuteMode(int mode);
VRC_EXPORT int VRC_API SetClientLogicID(int id);

/* Raw exchange (len and dstLen at most 1024) */
VRC_EXPORT int VRC_API Send_Data(int len, const void* src);
VRC_EXPORT int VRC_API Read_Data(int len, const void* src, int dstLen, void* dst);

/* Controller files */
VRC_EXPORT int VRC_API GetFileNum(int type, int* first, int* count);
VRC_EXPORT int VRC_API Open_File(int type, int index, void* info);
VRC_EXPORT int VRC_API DownloadFile(int type, const char* path);
VRC_EXPORT int VRC_API UploadFile(int type, int index, const char* path);
VRC_EXPORT int VRC_API DeletFile(int type, int index);
VRC_EXPORT int VRC_API DeletAll(int type);

/* Machine */
VRC_EXPORT int VRC_API HMI_Jog(int axis, float speed);
VRC_EXPORT int VRC_API HMI_FastLine4(float a1, float a2, float a3, float a4, float a5, float a6);
VRC_EXPORT int VRC_API HMI_StartDNCWork(const char* path);
VRC_EXPORT int VRC_API HMI_StartWork(int mode);
VRC_EXPORT int VRC_API HMI_PauseWork(void);
VRC_EXPORT int VRC_API HMI_ResumeWork(void);
VRC_EXPORT int VRC_API HMI_Stop(void);
VRC_EXPORT int VRC_API HMI_DatumAll(void);
VRC_EXPORT int VRC_API HMI_Datum(int axis);
/* Copies len bytes (0..4048) of the status area; a negative len returns -2. */
VRC_EXPORT int VRC_API HMI_GetStatus(void* dst, int len);
VRC_EXPORT int VRC_API HMI_SetLaserMode(unsigned mode, int on);
VRC_EXPORT int VRC_API HMI_SetLogicPoint(void);
VRC_EXPORT int VRC_API HMI_CancelLogicPoint(void);

/* Parameters, outputs, alarms */
VRC_EXPORT int VRC_API SetSystemParam(const char* name, float value);
VRC_EXPORT int VRC_API GetSystemParam(const char* name, int* value);
VRC_EXPORT int VRC_API SetKeyBoardCmdExcuteSrc(int source);
VRC_EXPORT int VRC_API SetOutputStatus_Bit(int output, int state);
VRC_EXPORT int VRC_API ClearMachineAlm(int selector);
/* codes receives 80 bytes. */
VRC_EXPORT int VRC_API GetAllOfErrorCode(void* codes);
VRC_EXPORT int VRC_API HMI_StartWorkWhileDownload(const char* path, int flag);
/* dst receives at most count bytes; *got the number copied. */
VRC_EXPORT int VRC_API ReadFileData(int a, int b, int offset, int count, void* dst, int* got);
VRC_EXPORT int VRC_API HMI_GradualDA(int channel, int start, int end, int fourth);

/* Extension (see Conventions): the percentage of the current file transfer.
 * *percent receives:
 *   -1      no transfer yet in this process (also before InitBoard);
 *   0..100  while a transfer runs, the server's latest figure, rising as the
 *           data goes out (DownloadFile sets 0 when it sends its request;
 *           HMI_StartDNCWork sets 0, and the server's figure for the work's
 *           data stream follows, received while this process is inside an
 *           export);
 *           after it ended, the last figure: 100 after DownloadFile returned
 *           1, else where the transfer stopped. UploadFile reports none.
 * Returns 1; -2 when percent is null (nothing written). */
VRC_EXPORT int VRC_API GetTransferProgress(int* percent);

#ifdef __cplusplus
}
#endif

#endif /* VRC734_H */
