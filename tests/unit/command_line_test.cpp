/*
 * Runs the two passes over the command line, scan_flags and then parse_options, and checks the
 * settings, the exit codes and the quiet flag they leave. The helper parse() builds an argv like
 * main's and calls both passes in that order; describe() turns the resulting settings into one
 * line of text, so that a table case compares one string. The install and check tests read the
 * fields directly, and check_parsed_options runs on settings that parse() has already filled. The
 * quiet flag is shared state, so it is put back to false after use.
 */
#include "frontend/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/output.h"
#include "frontend/settings.h"
#include "tests/unit/stdout_capture.h"

namespace {

// Runs both passes over `args` (the program name is added) into
// `settings`; returns parse_options' result, the exit code in `*out_exit`.
int parse(std::vector<std::string> args, run_settings* settings,
          int* out_exit) {
  args.insert(args.begin(), "vintrel");
  static std::vector<std::string> kept;  // argv texts outlive the call
  // The next call replaces these texts, so a test must finish with one result before it parses
  // again.
  kept = args;
  std::vector<char*> argv;
  for (std::string& arg : kept) {
    argv.push_back(&arg[0]);
  }
  // Like main's argv, the array ends in a null pointer that argc does not count.
  argv.push_back(nullptr);
  int argc = static_cast<int>(kept.size());
  set_quiet(false);
  scan_flags(argc, argv.data(), settings);
  // `args` must hold at least one text, or this is the null pointer; the tests start with "-" or
  // "-install".
  settings->body_file_name = argv[1];
  *out_exit = 0;
  stdout_capture out;  // help text and refusals are not this test's matter
  int status = parse_options(argc, argv.data(), settings, out_exit);
  set_quiet(false);
  return status;
}

std::string describe(const run_settings& s) {
  // Indexed by the number of the encoding value, so the names must keep the order of its
  // enumerators.
  static const char* const encodings[] = {"none", "qp", "base64", "uuencode"};
  return std::string("enc=") + encodings[static_cast<int>(s.encoding)] +
         " t=" + s.to_list + " c=" + s.cc_list + " b=" + s.bcc_list +
         " s=" + s.subject + " f=" + s.login_name +
         (s.from_given ? std::string(" i=") + s.from_address : "") +
         " server=" + s.smtp_server + " host=" + s.helo_host +
         (s.penguin ? " penguin" : "") + (s.starttls ? " starttls" : "") +
         (s.implicit_tls ? " tls" : "") + (s.xoauth2 ? " xoauth2" : "") +
         (s.insecure ? " insecure" : "") +
         (s.auth_user ? std::string(" auth=") + s.auth_user : "") +
         (s.pass_file ? std::string(" passfile=") + s.pass_file : "") +
         (s.ca_file ? std::string(" cafile=") + s.ca_file : "");
}

struct parse_case {
  const char* catches;
  std::vector<std::string> args;  // after the program name
  std::string settings;           // describe() of the result; "" on an exit
  int exit_code;                  // when the parse ends the run
};

// "-" as the body file needs no file: console input is never tested.
const std::string base = " f= server= host=";
// `base` must stay above this table: objects of one file are constructed in order, and the cases
// are built from it. Exit code 1 goes with help or a malformed line, 7 with a value that is too
// long or holds a line break. The flag scan ignores case and position, so "-Base64" counts even as
// the subject, while the second pass refuses "-MIME".
const parse_case parse_cases[] = {
    {"recipient lists or subject not taken",
     {"-", "-t", "a@b", "-c", "c@d", "-b", "e@f", "-s", "Hi"},
     "enc=none t=a@b c=c@d b=e@f s=Hi" + base,
     0},
    {"value options compared with regard to case",
     {"-", "-T", "a", "-S", "x", "-SERVER", "m:25", "-HostName", "h.test"},
     "enc=none t=a c= b= s=x f= server=m:25 host=h.test",
     0},
    {"-f not the login name, or taken as -i",
     {"-", "-f", "me@x"},
     "enc=none t= c= b= s= f=me@x server= host=",
     0},
    {"-i not the From address",
     {"-", "-i", "shop@web"},
     "enc=none t= c= b= s= f= i=shop@web server= host=",
     0},
    {"-f compared without regard to case", {"-", "-F", "x"}, "", 1},
    {"-penguin not set",
     {"-", "-penguin"},
     "enc=none t= c= b= s=" + base + " penguin",
     0},
    {"a value that looks like -h taken as help",
     {"-", "-t", "-h"},
     "enc=none t=-h c= b= s=" + base,
     0},
    {"-h not acted on", {"-", "-t", "a", "-h"}, "", 1},
    {"a value option at the end read past the arguments", {"-", "-s"}, "", 1},
    {"an unknown argument accepted", {"-", "stray"}, "", 1},
    {"a server one past its field accepted",
     {"-", "-server", std::string(256, 's')},
     "",
     7},
    {"a HELO name one past its field accepted",
     {"-", "-hostname", std::string(1024, 'h')},
     "",
     7},
    {"-mime not winning over the others",
     {"-", "-base64", "-uuencode", "-mime"},
     "enc=qp t= c= b= s=" + base,
     0},
    {"-base64 not winning over -uuencode",
     {"-", "-uuencode", "-base64"},
     "enc=base64 t= c= b= s=" + base,
     0},
    {"-uuencode alone not chosen",
     {"-", "-uuencode"},
     "enc=uuencode t= c= b= s=" + base,
     0},
    {"the flag scan not seeing values",
     {"-", "-s", "-Base64"},
     "enc=base64 t= c= b= s=-Base64" + base,
     0},
    {"a flag in capitals accepted by the second pass", {"-", "-MIME"}, "", 1},
    {"secure submission switches not taken",
     {"-", "-starttls", "-auth", "u@x", "-passfile", "/p", "-cafile", "/c",
      "-insecure"},
     "enc=none t= c= b= s=" + base +
         " starttls insecure auth=u@x "
         "passfile=/p cafile=/c",
     0},
    {"secure submission switches compared with regard to case",
     {"-", "-TLS", "-Auth", "u", "-XOAUTH2", "-PassFile", "p", "-CAFILE", "c"},
     "enc=none t= c= b= s=" + base + " tls xoauth2 auth=u passfile=p cafile=c",
     0},
    {"a user name with a line break taken", {"-", "-auth", "u\r\nRSET"}, "", 7},
    {"a pass file name one past its limit taken",
     {"-", "-passfile", std::string(256, 'p')},
     "",
     7},
    {"a CA file name with a line feed taken", {"-", "-cafile", "a\nb"}, "", 7},
    {"-auth at the end read past the arguments", {"-", "-auth"}, "", 1},
};

TEST(ParseOptions, GivesTheSettingsOfEachArgumentVector) {
  for (const parse_case& c : parse_cases) {
    run_settings settings;
    int exit_code = 0;
    int status = parse(c.args, &settings, &exit_code);
    // An empty text marks a case that must end the run; the exit code is compared just there.
    if (c.settings.empty()) {
      EXPECT_NE(0, status) << c.catches;
      EXPECT_EQ(c.exit_code, exit_code) << c.catches;
    } else {
      EXPECT_EQ(0, status) << c.catches;
      EXPECT_EQ(c.settings, describe(settings)) << c.catches;
    }
  }
}

TEST(ParseOptions, QuietFlagIsSeenAnywhere) {
  for (const char* flag : {"-q", "-Q"}) {
    run_settings settings;
    // parse() clears the quiet flag before it returns, so the scan is called by hand here. The
    // flag stands where -s expects its value and must count all the same.
    char* argv[] = {const_cast<char*>("vintrel"), const_cast<char*>("-"),
                    const_cast<char*>("-s"), const_cast<char*>(flag), nullptr};
    set_quiet(false);
    scan_flags(4, argv, &settings);
    EXPECT_TRUE(is_quiet()) << flag;
    set_quiet(false);
  }
}

// -install ends the parse with what it took; nothing is stored until the
// run asks for it.
TEST(ParseOptions, InstallTakesTheRestOfTheLineAndStoresNothing) {
  run_settings settings;
  int exit_code = 0;
  ASSERT_EQ(0, parse({"-install", "mail.test", "-q", "me@x", "-t"}, &settings,
                     &exit_code));
  EXPECT_TRUE(settings.install.asked);
  // The count takes in the whole line after the program name except -q: five texts give 4.
  EXPECT_EQ(4, settings.install.argument_count) << "-q counted";
  ASSERT_EQ(2, settings.install.values_found);
  EXPECT_STREQ("mail.test", settings.install.values[0]);
  EXPECT_STREQ("me@x", settings.install.values[1]) << "-q taken as a value";
  EXPECT_STREQ("", settings.smtp_server) << "stored during the parse";

  run_settings after;
  // There is no -q here, so all five texts count, those before -install too, and "m" is the one
  // value.
  ASSERT_EQ(0, parse({"-", "-s", "x", "-install", "m"}, &after, &exit_code));
  EXPECT_EQ(5, after.install.argument_count);
  EXPECT_EQ(1, after.install.values_found);
  EXPECT_STREQ("x", after.subject) << "options before -install not parsed";
}

// The checks after the parse: From follows the login name unless -i gave
// one, and a run without server or login name ends with 12.
TEST(CheckParsedOptions, FillsFromAndRequiresServerAndLogin) {
  run_settings settings;
  int exit_code = 0;
  ASSERT_EQ(0,
            parse({"-", "-server", "m", "-f", "me@x"}, &settings, &exit_code));
  EXPECT_EQ(0, check_parsed_options(0, &settings));
  EXPECT_STREQ("me@x", settings.from_address);

  run_settings no_server;
  ASSERT_EQ(0, parse({"-", "-f", "me@x"}, &no_server, &exit_code));
  // The capture inside parse() is gone by now; this one takes the refusal that the check prints.
  stdout_capture out;
  EXPECT_EQ(12, check_parsed_options(0, &no_server));
  EXPECT_NE(std::string::npos, out.text().find("aborting, nothing sent\n"));
}

}  // namespace
