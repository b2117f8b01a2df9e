/*
 * hmi_session: a small HMI application on the VRC734 client library.
 *
 * It starts (or finds) the server, waits for a controller on the LAN, links
 * to it and runs a short session: versions, status, a jog and a stop.
 *
 *   hmi_session [seconds to wait for a controller, default 10]
 *
 * Build it against an installed library, either way:
 *   cc hmi_session.c $(pkg-config --cflags --libs VRC734) -o hmi_session
 *   cmake -S examples -B build-example && cmake --build build-example
 *     (CMakeLists.txt here: find_package(VRC734) and VRC734::VRC734)
 *
 * Exit code 0 when every call of the session returned 1.
 */
#include <VRC734.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int failures = 0;

/* Prints one call's result and counts it when it is not 1 (success). */
static int check(const char* call, int result) {
  printf("%-16s -> %d\n", call, result);
  if (result != 1) ++failures;
  return result;
}

static void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

static void print_version(const char* what, int v) {
  unsigned u = (unsigned)v;
  printf("%s version %u.%u.%u.%u\n", what, u >> 24, (u >> 16) & 0xFF, (u >> 8) & 0xFF, u & 0xFF);
}

int main(int argc, char** argv) {
  const int wait_s = argc > 1 ? atoi(argv[1]) : 10;
  int library = 0, server = 0;

  /* InitBoard starts the server program when none runs, without waiting for
   * it: until its window is up, GetServerVersion returns -5. */
  if (check("InitBoard", InitBoard()) != 1) return 1;
  for (int i = 0; i < 200 && GetServerVersion(&library, &server) == -5; ++i) pause_ms(50);
  if (check("InitBoard", InitBoard()) != 1) return 1;
  if (check("GetServerVersion", GetServerVersion(&library, &server)) == 1) {
    print_version("library", library);
    print_version("server", server);
  }

  /* Controllers on the LAN connect to the server by themselves. They are
   * listed from index 1, and a new connection is listed before its
   * identification has arrived (id -1, serial 0 until then). */
  check("SetLinkType", SetLinkType(0));
  int count = 0, id = -1, serial = 0;
  for (int i = 0; i < wait_s * 10; ++i) {
    if (GetClientNum(&count) == 1 && count > 0 && GetClientInfo(1, &id, &serial) == 1 && serial != 0) break;
    pause_ms(100);
  }
  if (count <= 0 || serial == 0) {
    printf("no controller within %d s\n", wait_s);
    return 1;
  }
  printf("controller id %d, serial 0x%08X\n", id, (unsigned)serial);

  check("OpenLink", OpenLink(id, 0));
  int first = 0, second = 0;
  if (check("GetBoardVersion", GetBoardVersion(&first, &second)) == 1)
    printf("board version 0x%08X 0x%08X\n", (unsigned)first, (unsigned)second);

  unsigned char status[16];
  if (check("HMI_GetStatus", HMI_GetStatus(status, (int)sizeof status)) == 1) {
    printf("status");
    for (size_t i = 0; i < sizeof status; ++i) printf(" %02X", status[i]);
    printf("\n");
  }
  check("HMI_Jog", HMI_Jog(1, 5.0f));
  check("HMI_Stop", HMI_Stop());

  printf("%s\n", failures == 0 ? "session done" : "session had failures");
  return failures == 0 ? 0 : 1;
}
