/*
 * Runs a trial SMTP session and reports what it found. check_setup connects, hands the open
 * session to probe_smtp_session, then prints from two places: the TLS details held in the session,
 * and the server name, extensions and login result held in the probe. A status other than 0 or
 * smtp_auth_failed skips those details and goes straight to the verdict. The status of the step
 * that failed is returned unchanged.
 */
#include "frontend/check.h"

#include <string>

#include "base/output.h"
#include "frontend/dialogue_trace.h"
#include "smtp/probe.h"
#include "smtp/reply.h"

static void print_tls(const tls_details& tls) {
  if (tls.protocol[0] == '\0') {
    say("TLS: none\n");
    return;
  }
  say("TLS: %s, cipher %s\n", tls.protocol, tls.cipher);
  // Without a subject the issuer and expiry are left out too, even though TLS is on.
  if (tls.subject[0] == '\0') {
    return;
  }
  say("Certificate: %s\n", tls.subject);
  say("Issued by: %s\n", tls.issuer);
  if (tls.expiry_known) {
    say("Valid until: %s (%ld days left)\n", tls.expires, tls.days_left);
  }
}

static void print_offered(const smtp_extensions& offered) {
  say("Offered:");
  if (offered.size) {
    // A limit of 0 prints the bare keyword; a limit of 1000 prints "SIZE 1000".
    if (offered.size_limit != 0) {
      say(" SIZE %llu", static_cast<unsigned long long>(offered.size_limit));
    } else {
      say(" SIZE");
    }
  }
  const struct {
    bool offered;
    const char* name;
  } keywords[] = {
      {offered.eightbitmime, "8BITMIME"}, {offered.smtputf8, "SMTPUTF8"},
      {offered.pipelining, "PIPELINING"}, {offered.chunking, "CHUNKING"},
      {offered.starttls, "STARTTLS"},
  };
  for (const auto& keyword : keywords) {
    if (keyword.offered) {
      say(" %s", keyword.name);
    }
  }
  if (offered.auth_plain || offered.auth_login || offered.auth_xoauth2) {
    say(" AUTH%s%s%s", offered.auth_plain ? " PLAIN" : "",
        offered.auth_login ? " LOGIN" : "",
        offered.auth_xoauth2 ? " XOAUTH2" : "");
  }
  say("\n");
}

int check_setup(const run_settings& settings, const smtp_security& security,
                const network_limits& limits) {
  say("Checking %s\n",
      server_tried_text(settings.smtp_server, &security).c_str());
  smtp_session session(bound_socket_entries(), limits);
  session.security = &security;
  session.trace = settings.verbose ? standard_error_trace() : nullptr;
  smtp_probe probe;
  int status = connect_smtp_server(settings.smtp_server, &session);
  if (status == 0) {
    status = probe_smtp_session(&session, settings.helo_host, &probe);
  } else if (session.conn != nullptr) {
    // Only the local host name was not learned: the connection is open.
    close_smtp_socket(&session);
  }
  // A refused login still gets the server name, TLS and offers printed, which help to explain it;
  // the login line itself appears only with status 0.
  if (status == 0 || status == smtp_auth_failed) {
    say("Server name: %s\n", probe.server_name);
    print_tls(session.tls);
    print_offered(probe.offered);
  }
  if (status == 0) {
    if (probe.logged_in) {
      say("Login: accepted as %s\n", security.auth_user);
    } else {
      say("Login: not asked (no -auth)\n");
    }
    say("Check passed: a message would be sent, nothing was\n");
  } else {
    say("Check failed, nothing sent\n");
  }
  return status;
}
