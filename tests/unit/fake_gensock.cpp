/*
 * Takes the place of the network under an SMTP session: the entries answer from the replies and
 * statuses set in a fake_gensock and note in it what the client calls and writes. fake_entries
 * must run first, as it sets the one fake that the entries work on, and that fake must outlive
 * their use. whole_text hands a C string to the sending functions as the source of pieces they
 * expect.
 */
#include "tests/unit/fake_gensock.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "platform/tls.h"
#include "socket/gensock.h"

namespace {

fake_gensock* current = nullptr;
// Only the address is used, as a handle that is not null.
char handle_target;

// Called first in each entry that takes a handle, before any other state changes. The null handle
// then shows in the list of calls, and the entry returns GS_BAD_HANDLE.
bool null_handle(connection_handle handle, const char* entry) {
  if (handle == nullptr) {
    current->calls.push_back(std::string(entry) + " null handle");
    return true;
  }
  return false;
}

int fake_connect(const char* host, const char* service,
                 connection_handle* out) {
  current->calls.push_back(std::string("connect ") + host + " " + service);
  // Statuses are used up one per attempt, and attempts past the end of the list succeed. With a
  // single failing status, the first connect returns it with a null handle and the second returns
  // 0 with a real one.
  size_t attempt = current->connect_count++;
  int status = attempt < current->connect_statuses.size()
                   ? current->connect_statuses[attempt]
                   : 0;
  *out = status == 0 ? fake_handle() : nullptr;
  return status;
}

int fake_connect_within(const char* host, const char* service,
                        const network_limits* limits, connection_handle* out) {
  // Copied, so a test can look at the limits after the caller's own struct is gone.
  current->limits_given = *limits;
  return fake_connect(host, service, out);
}

int fake_get_char(connection_handle handle, int nowait, char* out) {
  (void)nowait;
  if (null_handle(handle, "get_char")) {
    return GS_BAD_HANDLE;
  }
  // Once the replies have run out, each further read returns read_failure, which is how a test
  // plays a dropped connection.
  if (current->read_position >= current->replies.size()) {
    return current->read_failure;
  }
  *out = current->replies[current->read_position++];
  return 0;
}

int fake_put_data(connection_handle handle, const char* data, uint32_t length) {
  if (null_handle(handle, "put_data")) {
    return GS_BAD_HANDLE;
  }
  std::string line(data, length);
  current->calls.push_back("put_data " + line);
  // A failing write is noted in calls above, but its bytes do not reach wire.
  if (current->put_data_status != 0) {
    return current->put_data_status;
  }
  current->wire += line;
  return 0;
}

int fake_close(connection_handle handle) {
  if (null_handle(handle, "close")) {
    return GS_BAD_HANDLE;
  }
  current->calls.push_back("close");
  ++current->close_count;
  return current->close_status;
}

int fake_get_host_name(char* out, uint32_t size) {
  current->calls.push_back("gethostname");
  if (current->host_name_status != 0) {
    return current->host_name_status;
  }
  snprintf(out, size, "%s", current->host_name.c_str());
  return 0;
}

int fake_put_data_buffered(connection_handle handle, const char* data,
                           uint32_t length) {
  if (null_handle(handle, "buffered")) {
    return GS_BAD_HANDLE;
  }
  // Neighbouring buffered writes make one entry, so tests need not know how the client splits its
  // output. Reads are not noted and do not break a run; a flush does.
  if (current->calls.empty() || current->calls.back() != "buffered") {
    current->calls.push_back("buffered");
  }
  // As much as fits is taken before the failure: with a limit of 10 and 8 bytes held, a write of 5
  // adds 2 and returns buffered_failure. The limit must not be set below what is already held, or
  // the unsigned subtraction wraps.
  size_t room = current->buffered_limit - current->buffered.size();
  if (length > room) {
    current->buffered.append(data, room);
    current->wire.append(data, room);
    return current->buffered_failure;
  }
  current->buffered.append(data, length);
  current->wire.append(data, length);
  return 0;
}

int fake_put_data_flush(connection_handle handle) {
  if (null_handle(handle, "flush")) {
    return GS_BAD_HANDLE;
  }
  // The bytes went to wire when they were buffered, so there is nothing to move. buffered is not
  // emptied either: the limit counts all bytes written since the start, not those since the last
  // flush.
  current->calls.push_back("flush");
  return 0;
}

int fake_qualified_host_name(const char* name, char* out, uint32_t size) {
  current->calls.push_back(std::string("qualify ") + name);
  // An empty name is how a test asks for a host that cannot be resolved.
  if (current->qualified_name.empty()) {
    return GS_HOST_UNRESOLVED;
  }
  snprintf(out, size, "%s", current->qualified_name.c_str());
  return 0;
}

int fake_local_address(connection_handle handle, char* out, uint32_t size) {
  if (null_handle(handle, "local_address")) {
    return GS_BAD_HANDLE;
  }
  current->calls.push_back("local_address");
  if (current->local_address_status != 0) {
    return current->local_address_status;
  }
  snprintf(out, size, "%s", current->local_address.c_str());
  return 0;
}

int fake_start_tls(connection_handle handle, const tls_request* request,
                   char* reason, uint32_t reason_size) {
  if (null_handle(handle, "start_tls")) {
    return GS_BAD_HANDLE;
  }
  // A request without a CA file is noted with "-", so the entry keeps its four parts.
  current->calls.push_back(
      std::string("start_tls ") + request->server_name + " " +
      (request->ca_file != nullptr ? request->ca_file : "-") + " " +
      (request->verify ? "verify" : "no-verify"));
  // The reason is filled in whatever the status, so a test that sets one also sees it on success.
  snprintf(reason, reason_size, "%s", current->tls_reason.c_str());
  return current->tls_status;
}

}  // namespace

connection_handle fake_handle() {
  return reinterpret_cast<connection_handle>(&handle_target);
}

// There is one table for all fakes, and each call points it at the fake given last. It is filled
// by position, so the functions must stand in the order of the fields of gensock_entry_table.
const gensock_entry_table* fake_entries(fake_gensock* fake) {
  static gensock_entry_table table;
  current = fake;
  table = {fake_connect,        fake_get_char,
           fake_put_data,       fake_close,
           fake_get_host_name,  fake_put_data_buffered,
           fake_put_data_flush, fake_qualified_host_name,
           fake_local_address,  fake_connect_within,
           fake_start_tls};
  return &table;
}

// The source points back into whole, which therefore has to live until the sending call returns.
int transmit_whole_text(smtp_session* session, const char* text) {
  whole_text whole(text);
  return transmit_text(session, whole.source());
}

int send_whole_text(smtp_session* session, const char* text) {
  whole_text whole(text);
  return send_smtp_text(session, whole.source());
}

// Keeps the pointer and not a copy, so the text must outlive this object.
whole_text::whole_text(const char* text) : text_(text) {}

text_source whole_text::source() {
  // The header rule applies only before the first empty line; a text
  // without one has no header end.
  const char* header_end = strstr(text_, "\r\n\r\n");
  // The offset is that of the first CR of the four bytes: "Subject: x\r\n\r\nbody" gives 10.
  uint64_t offset =
      header_end != nullptr ? static_cast<uint64_t>(header_end - text_) : 0;
  return text_source{next_piece, this, offset};
}

int whole_text::next_piece(void* context, const char** out_data,
                           size_t* out_length) {
  // The first call gives the whole text, and the next gives length 0, which marks the end. given_
  // is not set back, so an object serves for one pass only.
  whole_text* whole = static_cast<whole_text*>(context);
  *out_data = whole->text_;
  *out_length = whole->given_ ? 0 : strlen(whole->text_);
  whole->given_ = true;
  return 0;
}
