#include "socket/status.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "frontend/run_options.h"

static std::string printed(const char* name, int code) {
  testing::internal::CaptureStdout();
  print_gensock_error(name, code);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

struct message_case {
  int code;
  const char* message;
};
// Every named code, so that a typo or a shifted entry shows at once.
const message_case message_cases[] = {
    {GS_NO_MEMORY, "Error: Malloc failed (possibly out of memory)."},
    {GS_SEND_FAILED, "Error: Error sending data."},
    {GS_INIT_FAILED, "Error: Error initializing gensock.dll."},
    {GS_VERSION_UNSUPPORTED, "Error: Version not supported."},
    {GS_VERSION_REJECTED,
     "Error: The winsock version specified by gensock is not supported by "
     "this winsock.dll."},
    {GS_NETWORK_NOT_READY, "Error: Network not ready."},
    {GS_HOST_UNRESOLVED, "Error: Can't resolve (mailserver) hostname."},
    {GS_NO_SOCKET,
     "Error: Can't create a socket (too many simultaneous links?)"},
    {GS_RECEIVE_FAILED, "Error: Error reading socket."},
    {GS_BAD_HANDLE, "Error: Not a socket."},
    {GS_BUSY, "Error: Busy."},
    {GS_CLOSE_FAILED, "Error: Error closing socket."},
    {GS_TRY_LATER, "Error: Wait a bit (possible timeout)."},
    {GS_SERVICE_UNRESOLVED, "Error: Can't resolve service."},
    {GS_CONNECT_FAILED,
     "Error: Can't connect to mailserver (timed out if winsock.dll error "
     "10060)"},
    {GS_CONNECTION_DROPPED, "Error: Connection to mailserver was dropped."},
    {GS_CONNECTION_REFUSED, "Error: Mail server refused connection."},
};

TEST(PrintGensockError, PrintsEachNamedMessageWithoutNameOrLineEnd) {
  reset_run_options();
  for (const message_case& c : message_cases) {
    EXPECT_EQ(c.message, printed("gensock_connect", c.code)) << c.code;
  }
}

struct other_case {
  const char* catches;
  const char* name;
  int code;
  const char* expected;
};
const other_case other_cases[] = {
    {"0 taken for success or for a named code", "gensock_close", 0,
     "error 0 in function 'gensock_close'"},
    {"sign lost on a negative code", "gensock_connect", -1,
     "error -1 in function 'gensock_connect'"},
    {"errno minus 5000 not shown as is", "gensock_gethostname", 36 - 5000,
     "error -4964 in function 'gensock_gethostname'"},
    {"socket error number minus 5000 not shown as is", "gensock_connect", 5063,
     "error 5063 in function 'gensock_connect'"},
    {"range one too wide at the low end", "gensock_connect", 4000,
     "error 4000 in function 'gensock_connect'"},
    {"range one too wide at the high end", "gensock_connect", 4018,
     "error 4018 in function 'gensock_connect'"},
};

TEST(PrintGensockError, PrintsOtherCodesWithName) {
  reset_run_options();
  for (const other_case& c : other_cases) {
    EXPECT_EQ(c.expected, printed(c.name, c.code)) << c.catches;
  }
}

TEST(PrintGensockError, QuietPrintsNothing) {
  reset_run_options();
  run_options.quiet = 1;
  for (int code : {GS_NO_MEMORY, GS_BUSY, GS_CONNECTION_REFUSED, 0, -1}) {
    EXPECT_EQ("", printed("gensock_connect", code)) << code;
  }
  reset_run_options();
}
