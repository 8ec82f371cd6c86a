/*
 * Pins down what print_gensock_error() writes to standard output in its three cases: a named code
 * gives its own message, another code gives the number and the function's name, and quiet mode
 * gives nothing. Output is captured anew for each call. Quiet mode is process-wide, so each test
 * sets it before printing.
 */
#include "socket/status.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>

#include "base/output.h"

static std::string printed(const char* name, int code) {
  testing::internal::CaptureStdout();
  print_gensock_error(name, code);
  // Moves what stdio still buffers into the capture before it is read.
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// What a user reads for a named code: the message alone, without the
// function's name and without a line end (the caller's next output goes on
// the same line), one message per code.
TEST(PrintGensockError, NamedCodesPrintTheirOwnMessage) {
  set_quiet(false);
  std::set<std::string> seen;
  // Relies on the named codes being consecutive; a new one past GS_TLS_FAILED is not covered until
  // this bound moves.
  for (int code = GS_NO_MEMORY; code <= GS_TLS_FAILED; ++code) {
    std::string message = printed("gensock_connect", code);
    EXPECT_EQ(0u, message.find("Error: ")) << code << ": " << message;
    EXPECT_EQ(std::string::npos, message.find('\n')) << code;
    EXPECT_EQ(std::string::npos, message.find("gensock_connect")) << code;
    // insert() reports false in second when the text is already in the set, so two codes sharing a
    // message fail here.
    EXPECT_TRUE(seen.insert(message).second) << code << " repeats " << message;
  }
  // The two that users meet most, word for word.
  EXPECT_EQ("Error: Mail server refused connection.",
            printed("gensock_connect", GS_CONNECTION_REFUSED));
  EXPECT_EQ("Error: Wait a bit (possible timeout).",
            printed("gensock_getchar", GS_TRY_LATER));
}

struct other_case {
  const char* catches;
  const char* name;
  int code;
  const char* expected;
};
// Numbers are expected exactly as passed: 36 - 5000 prints as -4964, with the 5000 not added back.
// 4000 and 4019 lie outside the named codes and guard both ends of that range.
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
    {"range one too wide at the high end", "gensock_connect", 4019,
     "error 4019 in function 'gensock_connect'"},
};

TEST(PrintGensockError, PrintsOtherCodesWithName) {
  set_quiet(false);
  for (const other_case& c : other_cases) {
    EXPECT_EQ(c.expected, printed(c.name, c.code)) << c.catches;
  }
}

TEST(PrintGensockError, QuietPrintsNothing) {
  set_quiet(true);
  // Takes both named and other codes, since each kind has its own output to suppress.
  for (int code : {GS_NO_MEMORY, GS_BUSY, GS_CONNECTION_REFUSED, 0, -1}) {
    EXPECT_EQ("", printed("gensock_connect", code)) << code;
  }
  // Restored so that later tests in the same process can print again.
  set_quiet(false);
}
