/*
 * Keeps an outgoing message for a later try and sends what was kept. In a normal run,
 * start_spooling turns the settings into a spool_record before the session starts, and
 * keep_message makes the written text stay once that session has failed. In a flush, run_flush
 * lists the waiting names, flush_message claims each and turns its record back into settings, and
 * send_waiting holds one SMTP session with them. A value the flush needs has to be stored by the
 * first run and then either restored by settings_of or read from the record directly.
 */
#include "frontend/queue.h"

#include <string.h>

#include <string>
#include <vector>

#include "base/output.h"
#include "frontend/limits.h"
#include "frontend/message/header.h"
#include "frontend/security.h"
#include "frontend/settings.h"
#include "platform/files.h"
#include "platform/spool_folder.h"
#include "platform/text.h"
#include "smtp/envelope.h"
#include "smtp/reply.h"
#include "smtp/session.h"
#include "smtp/transmit.h"
#include "spool/queue.h"
#include "spool/record.h"
#include "spool/writer.h"

namespace {

// The name of a file a later run reads from another working folder.
int full_name_of(const char* name, std::string* out) {
  // A name not given is kept as empty text, which text_or_null turns back into null in the flush.
  if (name == nullptr) {
    out->clear();
    return 0;
  }
  return full_file_name(name, out) == 0 ? 0 : spool_cannot_open;
}

// The body's form is not settled yet when this runs, so eight_bit is not set here; it is handed to
// spool_writer::tee later. The password is not copied, just the name of its file.
int record_of(const run_settings& settings, const char* envelope_recipients,
              spool_record* out) {
  out->server = settings.smtp_server;
  out->helo = settings.helo_host;
  out->sender = settings.login_name;
  out->recipients = envelope_recipients;
  out->starttls = settings.starttls;
  out->implicit_tls = settings.implicit_tls;
  // The flush says EHLO for a message this run would have said it for.
  out->esmtp = wants_esmtp(settings);
  out->utf8_addresses = addresses_need_smtputf8(settings);
  out->insecure = settings.insecure;
  out->xoauth2 = settings.xoauth2;
  out->auth_user = settings.auth_user != nullptr ? settings.auth_user : "";
  int status = full_name_of(settings.pass_file, &out->pass_file);
  if (status == 0) {
    status = full_name_of(settings.ca_file, &out->ca_file);
  }
  return status;
}

int report_unusable_folder(const char* folder, int status) {
  if (status == spool_unsafe) {
    say("the spool folder %s could be changed by other users, nothing sent\n",
        folder);
  } else {
    say("the spool folder %s cannot be used, nothing sent\n", folder);
  }
  return queue_folder_unusable;
}

// Room for the closing zero is part of the test: a field of 8 bytes takes 7 characters, and a text
// of 8 is rejected with the field untouched rather than cut short.
bool copy_text(const std::string& text, char* field, size_t size) {
  if (text.size() >= size) {
    return false;
  }
  memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

// The pointer refers into `text`, so the string must stay alive and unchanged while the result is
// in use.
const char* text_or_null(const std::string& text) {
  return text.empty() ? nullptr : text.c_str();
}

// The settings of the run that kept `record`, referring into it.
bool settings_of(const spool_record& record, run_settings* out) {
  out->starttls = record.starttls;
  out->implicit_tls = record.implicit_tls;
  out->esmtp = record.esmtp;
  out->insecure = record.insecure;
  out->xoauth2 = record.xoauth2;
  out->auth_user = text_or_null(record.auth_user);
  out->pass_file = text_or_null(record.pass_file);
  out->ca_file = text_or_null(record.ca_file);
  // The fixed-size fields are filled last, stopping at the first text that does not fit; `out` is
  // then partly filled and must not be used.
  return copy_text(record.server, out->smtp_server, sizeof out->smtp_server) &&
         copy_text(record.sender, out->sender, sizeof out->sender) &&
         copy_text(record.helo, out->helo_host, sizeof out->helo_host);
}

// What became of one waiting message. run_flush counts `left` alone; `not_ours` means it was gone
// or held by another flush, so it does not make the run incomplete.
enum class flush_outcome { sent, failed, left, not_ours };

flush_outcome move_to_failed(waiting_message* message, const char* folder,
                             const std::string& name, const char* words) {
  end_open_line();
  if (message->move_to_failed(words) != 0) {
    say("%s: refused, but cannot be moved to %s/failed: left\n", name.c_str(),
        folder);
    return flush_outcome::left;
  }
  say("%s: refused, moved to %s/failed\n", name.c_str(), folder);
  return flush_outcome::failed;
}

// One session for the message; the server's verdict decides where it goes.
flush_outcome send_waiting(waiting_message* message, const char* folder,
                           const std::string& name, const spool_record& record,
                           const run_settings& settings,
                           const run_secret& environment_secret) {
  // Declared before the session, which points at `security`: locals are destroyed in reverse
  // order, so the session goes first.
  run_secret secret;
  smtp_security security;
  if (prepare_security(settings, &secret, &security, &environment_secret) !=
      0) {
    say("%s: not sent, left for a later flush\n", name.c_str());
    return flush_outcome::left;
  }
  smtp_session session(bound_socket_entries(),
                       limits_for(message->text_length()));
  session.security = wants_esmtp(settings) ? &security : nullptr;
  int status = open_smtp_session(settings.smtp_server, settings.login_name,
                                 record.recipients.c_str(), settings.helo_host,
                                 &session);
  if (status == 0) {
    smtp_mail_facts facts;
    facts.size = message->text_length();
    facts.eight_bit = record.eight_bit;
    facts.utf8_addresses = record.utf8_addresses;
    status = send_smtp_mail(&session, settings.login_name,
                            record.recipients.c_str(), facts);
  }
  if (status == 0) {
    status = send_smtp_text(&session, message->source());
  }
  if (status == 0) {
    // Removed before QUIT: the server has the message from here on.
    int removed = message->remove();
    finish_smtp_message(&session);
    close_smtp_socket(&session);
    if (removed != 0) {
      say("%s: sent, but cannot be removed: a flush sends it again\n",
          name.c_str());
    } else {
      say("%s: sent\n", name.c_str());
    }
    return flush_outcome::sent;
  }
  // A failure to read the spooled text is ruled out first: it is local, so it must not count as a
  // refusal whatever the session recorded.
  if (status != text_source_failed &&
      session.failure == smtp_failure::refused) {
    return move_to_failed(message, folder, name, session.failure_reply);
  }
  end_open_line();
  say("%s: not sent, left for a later flush\n", name.c_str());
  return flush_outcome::left;
}

flush_outcome flush_message(spool_folder* spool, const char* folder,
                            const std::string& name,
                            const run_secret& environment_secret) {
  waiting_message message;
  spool_record record;
  int status = message.claim(spool, name, &record);
  if (status == spool_gone) {
    return flush_outcome::not_ours;
  }
  if (status == spool_busy) {
    say("%s: another flush is sending it\n", name.c_str());
    return flush_outcome::not_ours;
  }
  run_settings settings;
  // settings_of is reached only after a successful claim. A record whose values do not fit the
  // settings' fields is set aside like a file that is no message, since a retry would fail the
  // same way.
  if (status == spool_not_a_message ||
      (status == 0 && !settings_of(record, &settings))) {
    return move_to_failed(&message, folder, name,
                          "not a message that -spool kept");
  }
  if (status != 0) {
    say("%s: cannot be read, left\n", name.c_str());
    return flush_outcome::left;
  }
  return send_waiting(&message, folder, name, record, settings,
                      environment_secret);
}

// The folder of "-flush <dir> [-q]", -q in any letter case anywhere after
// -flush; null when the arguments are not that.
const char* flush_folder(int argc, char** argv) {
  // The loop starts at 2, past the program name and -flush. "-flush box -q" counts one folder and
  // returns box; "-flush a b" counts two and returns null, as does no folder at all.
  const char* folder = nullptr;
  int count = 0;
  for (int i = 2; i < argc; ++i) {
    if (text_equal_nocase(argv[i], "-q")) {
      set_quiet(true);
    } else {
      folder = argv[i];
      ++count;
    }
  }
  return count == 1 ? folder : nullptr;
}

}  // namespace

int start_spooling(const run_settings& settings,
                   const char* envelope_recipients, spool_writer* out) {
  spool_record record;
  int status = record_of(settings, envelope_recipients, &record);
  if (status == 0) {
    status = out->open(settings.spool_folder, record);
  }
  if (status != 0) {
    return report_unusable_folder(settings.spool_folder, status);
  }
  return 0;
}

int keep_message(const run_settings& settings, spool_writer* writer) {
  std::string name;
  int status = writer->keep(&name);
  // Returned without a line, since the caller reports the source's failure itself.
  if (status == text_source_failed) {
    return text_source_failed;
  }
  end_open_line();
  if (status != 0) {
    say("the message cannot be kept in %s\n", settings.spool_folder);
    return queue_not_kept;
  }
  say("Message kept in %s for a later vintrel -flush\n", settings.spool_folder);
  return 0;
}

int run_flush(int argc, char** argv) {
  // Must come before flush_folder, which turns quiet on when it meets -q.
  set_quiet(false);
  const char* folder = flush_folder(argc, argv);
  if (folder == nullptr) {
    say("syntax: Vintrel -flush <spool folder> [-q]\n");
    return queue_usage;
  }
  spool_folder* spool = nullptr;
  int status = open_spool_folder(folder, &spool);
  std::vector<std::string> names;
  if (status == 0) {
    status = list_waiting_messages(spool, &names);
  }
  if (status != 0) {
    close_spool_folder(spool);
    return report_unusable_folder(folder, status);
  }
  // Each message that logs in without a pass file takes the password from
  // VINTREL_PASSWORD, which the first would otherwise remove.
  run_secret environment_secret;
  take_environment_secret_once(&environment_secret);
  int left = 0;
  // One failure does not stop the loop. With the outcomes sent, failed and left, `left` ends at 1
  // and the result is queue_messages_left; sent and failed alone give 0.
  for (const std::string& name : names) {
    if (flush_message(spool, folder, name, environment_secret) ==
        flush_outcome::left) {
      ++left;
    }
  }
  close_spool_folder(spool);
  return left == 0 ? 0 : queue_messages_left;
}
