#include "frontend/security.h"

#include <stdlib.h>
#include <string.h>

#include "base/exit_codes.h"
#include "base/output.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/secret_file.h"
#include "platform/tls.h"

run_secret::~run_secret() {
  tls_wipe(text, sizeof text);
  if (locked) {
    unlock_secret_memory(text, sizeof text);
  }
}

bool wants_security(const run_settings& settings) {
  return settings.starttls || settings.implicit_tls ||
         settings.auth_user != nullptr || settings.esmtp;
}

bool wants_esmtp(const run_settings& settings) {
  return wants_security(settings) || settings.charset != nullptr ||
         settings.msgid || settings.reply_to != nullptr ||
         settings.attachment_count > 0;
}

static int refuse_tls(const char* why) {
  say("TLS could not be set up: %s, nothing sent\n", why);
  return exit_tls_failed;
}

static int refuse_auth(const char* why) {
  say("Authentication failed: %s, nothing sent\n", why);
  return exit_auth_failed;
}

static int check_tls_switches(const run_settings& settings) {
  if (settings.starttls && settings.implicit_tls) {
    return refuse_tls("-tls and -starttls exclude each other");
  }
  bool tls = settings.starttls || settings.implicit_tls;
  if (tls && !tls_available()) {
    return refuse_tls("TLS is not available in this build");
  }
  if (tls && settings.ca_file != nullptr &&
      !file_exists_for_reading(settings.ca_file)) {
    say("TLS could not be set up: -cafile %s cannot be read, nothing sent\n",
        settings.ca_file);
    return exit_tls_failed;
  }
  if (settings.xoauth2 && settings.auth_user == nullptr) {
    return refuse_auth("-xoauth2 needs -auth <user>");
  }
  // A password goes only where nobody on the way can read it.
  if (settings.auth_user != nullptr && !tls) {
    return refuse_auth("-auth needs -starttls or -tls");
  }
  return 0;
}

static const char* secret_file_problem(secret_file_result result) {
  switch (result) {
    case secret_file_cannot_open:
      return "cannot be opened";
    case secret_file_not_regular:
      return "is not a regular file";
    case secret_file_exposed:
      return "group or others have access to it (chmod 600 it)";
    case secret_file_foreign:
      return "another user owns it";
    case secret_file_too_long:
      return "its first line is too long";
    case secret_file_unreadable:
    case secret_file_read:
      break;
  }
  return "cannot be read";
}

static int read_pass_file(const char* name, run_secret* secret) {
  secret_file_result result = read_secret_file(
      name, secret->text, sizeof secret->text, &secret->length);
  const char* problem = nullptr;
  if (result != secret_file_read) {
    problem = secret_file_problem(result);
  } else if (secret->length > secret_limit) {
    problem = secret_file_problem(secret_file_too_long);
  } else if (secret->length == 0) {
    // As an empty VINTREL_PASSWORD is: a login without a secret.
    problem = "its first line is empty";
  }
  if (problem != nullptr) {
    say("Authentication failed: -passfile %s: %s, nothing sent\n", name,
        problem);
    return exit_auth_failed;
  }
  return 0;
}

static const char environment_variable[] = "VINTREL_PASSWORD";

// Copies the secret out of VINTREL_PASSWORD, which is then wiped and
// removed: the environment of a running process stays readable to the
// user's other processes and root (/proc/PID/environ) while it runs.
// Returns the value's length: 0 when it is unset or empty, and over
// secret_limit when it is too long (nothing is copied then).
static size_t copy_environment_secret(run_secret* secret) {
  const char* value = getenv(environment_variable);
  size_t length = value != nullptr ? strlen(value) : 0;
  if (value != nullptr && length <= secret_limit) {
    memcpy(secret->text, value, length);
    secret->length = length;
  }
  remove_environment_secret(environment_variable);
  return length;
}

static int take_environment_secret(run_secret* secret) {
  size_t length = copy_environment_secret(secret);
  if (length == 0) {
    return refuse_auth(
        "no password: give -passfile <file> or set VINTREL_PASSWORD");
  }
  if (length > secret_limit) {
    return refuse_auth("VINTREL_PASSWORD is too long");
  }
  return 0;
}

// The secret never comes from the command line, which every user of the
// machine can read. Before it is read, the process and the buffer are made
// as safe for it as the system allows.
static void guard_secret(run_secret* secret) {
  guard_process_secrets();
  lock_secret_memory(secret->text, sizeof secret->text);
  secret->locked = true;
}

static int take_secret(const run_settings& settings, run_secret* secret,
                       const run_secret* environment_secret) {
  guard_secret(secret);
  if (settings.pass_file != nullptr) {
    return read_pass_file(settings.pass_file, secret);
  }
  if (environment_secret == nullptr || environment_secret->length == 0) {
    return take_environment_secret(secret);
  }
  memcpy(secret->text, environment_secret->text, environment_secret->length);
  secret->length = environment_secret->length;
  return 0;
}

void take_environment_secret_once(run_secret* out) {
  if (getenv(environment_variable) != nullptr) {
    guard_secret(out);
    copy_environment_secret(out);
  }
}

int prepare_security(const run_settings& settings, run_secret* secret,
                     smtp_security* out, const run_secret* environment_secret) {
  if (!wants_security(settings) && !settings.xoauth2) {
    return 0;
  }
  int status = check_tls_switches(settings);
  if (status == 0 && settings.auth_user != nullptr) {
    status = take_secret(settings, secret, environment_secret);
  }
  if (status != 0) {
    return status;
  }
  *out = smtp_security();
  out->implicit_tls = settings.implicit_tls;
  out->starttls = settings.starttls;
  out->verify = !settings.insecure;
  out->ca_file = settings.ca_file;
  out->auth_user = settings.auth_user;
  out->xoauth2 = settings.xoauth2;
  out->secret = secret->text;
  out->secret_length = secret->length;
  if (settings.insecure && (settings.starttls || settings.implicit_tls)) {
    say("Warning: -insecure: the server's certificate is not checked\n");
  }
  return 0;
}
