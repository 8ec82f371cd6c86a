/*
 * Wraps connection objects in plain functions that return status codes, and ties the network's
 * running time to the current task's registered connections. A connect starts the network when the
 * task has none, registers the new connection and only then connects it; a close goes the other
 * way and shuts the network down once the count is 0 again. The calls that take a handle turn null
 * away and pass the work on to the connection. bind_gensock_entries has to run first, because it
 * fills the table and sets current_task, by which connections are counted.
 */
#include "socket/gensock.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "socket/connection.h"
#include "socket/registry.h"

// Static storage leaves every pointer here null until bind_gensock_entries has run, so no call may
// go through the table before that.
gensock_entry_table gensock_entries;

// Undoes a gensock_connect whose connect_to failed. A connection that got
// a socket goes through gensock_close. One that failed before it had a
// socket has nothing to close, so closing it would fail and leave it
// registered for ever: it is removed at once.
static void discard_unconnected(connection* conn, int status) {
  if (status == GS_CONNECT_FAILED || status == GS_CONNECTION_REFUSED) {
    gensock_close(conn);
    return;
  }
  // Destroys conn, so nothing may use it afterwards. The count is taken only now, when it no
  // longer includes this connection.
  connection_registry::remove(conn);
  if (connection_registry::count_for_task() == 0) {
    network_shutdown();
  }
}

int gensock_connect(const char* host, const char* service,
                    connection_handle* out) {
  network_limits limits;
  return gensock_connect_within(host, service, &limits, out);
}

int gensock_connect_within(const char* host, const char* service,
                           const network_limits* limits,
                           connection_handle* out) {
  connection* conn = new (std::nothrow) connection(*limits);
  if (conn == nullptr) {
    return GS_INIT_FAILED;
  }
  // Remembers whether this call started the network, so that a failed add undoes only its own
  // start. If the task already has a connection, this stays false and the network is left up for
  // that one.
  bool started = false;
  // Asked before add, since afterwards the new connection could itself be counted and the network
  // would not be started.
  if (connection_registry::count_for_task() == 0) {
    int status = network_startup();
    if (status != 0) {
      delete conn;
      *out = nullptr;
      return status;
    }
    started = true;
  }
  // Once add succeeds the registry owns conn, and later failures must go through
  // discard_unconnected. Until then this function owns it and deletes it directly.
  if (connection_registry::add(conn) != 0) {
    delete conn;
    if (started) {
      network_shutdown();
    }
    *out = nullptr;
    return GS_INIT_FAILED;
  }
  int status = conn->connect_to(host, service);
  if (status != 0) {
    discard_unconnected(conn, status);
    *out = nullptr;
    return status;
  }
  *out = conn;
  return 0;
}

int gensock_close(connection_handle handle) {
  if (handle == nullptr) {
    return GS_BAD_HANDLE;
  }
  // Closing comes before removal because a failed close must leave the handle valid for another
  // try.
  int status = handle->close();
  if (status != 0) {
    return status;  // still registered and usable; the network stays up
  }
  // The handle dangles from here on. With two connections open, the first close leaves a count of
  // 1 and the network stays up; the second leaves 0 and shuts it down.
  connection_registry::remove(handle);
  if (connection_registry::count_for_task() == 0) {
    network_shutdown();
  }
  return 0;
}

int gensock_getchar(connection_handle handle, int nowait, char* out) {
  if (handle == nullptr) {
    return GS_BAD_HANDLE;
  }
  return handle->get_char(nowait, out);
}

int gensock_put_data(connection_handle handle, const char* data,
                     uint32_t length) {
  if (handle == nullptr) {
    return GS_BAD_HANDLE;
  }
  return handle->put_data(data, length);
}

int gensock_put_data_buffered(connection_handle handle, const char* data,
                              uint32_t length) {
  if (handle == nullptr) {
    return GS_BAD_HANDLE;
  }
  return handle->put_data_buffered(data, length);
}

int gensock_put_data_flush(connection_handle handle) {
  if (handle == nullptr) {
    return GS_BAD_HANDLE;
  }
  return handle->put_data_flush();
}

int gensock_start_tls(connection_handle handle, const tls_request* request,
                      char* reason, uint32_t reason_size) {
  if (handle == nullptr) {
    // Fills in a reason here too, so that a caller can print it after this failure as after the
    // others.
    snprintf(reason, reason_size, "no connection");
    return GS_BAD_HANDLE;
  }
  return handle->start_tls(*request, reason, reason_size);
}

int gensock_gethostname(char* out, uint32_t size) {
  if (net_gethostname(out, size) != 0) {
    return socket_error_status(net_last_error());
  }
  return 0;
}

// Copies `text` with its NUL into the `size` bytes at `out` when it fits.
static bool copy_if_fits(const std::string& text, char* out, uint32_t size) {
  // The NUL needs a byte of its own: 10 characters fit a size of 11 but not of 10. A size of 0
  // refuses even an empty text, and a refusal writes nothing.
  if (text.size() >= size) {
    return false;
  }
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

int gensock_qualified_host_name(const char* name, char* out, uint32_t size) {
  std::vector<std::string> names;
  if (net_host_names(name, &names) != 0) {
    return GS_HOST_UNRESOLVED;
  }
  for (const std::string& candidate : names) {
    // The first name with a dot settles the result, whether it fits or not. Given "mail" and then
    // "mail.example.org", the second is copied.
    if (candidate.find('.') != std::string::npos) {
      return copy_if_fits(candidate, out, size) ? 0 : GS_HOST_UNRESOLVED;
    }
  }
  return GS_HOST_UNRESOLVED;
}

int gensock_local_address(connection_handle handle, char* out, uint32_t size) {
  if (handle == nullptr) {
    return GS_BAD_HANDLE;
  }
  std::string literal;
  int status = handle->local_address(&literal);
  if (status != 0) {
    return status;
  }
  return copy_if_fits(literal, out, size) ? 0 : GS_NO_MEMORY;
}

int bind_gensock_entries() {
  gensock_entries.connect = gensock_connect;
  gensock_entries.get_char = gensock_getchar;
  gensock_entries.put_data = gensock_put_data;
  gensock_entries.close = gensock_close;
  gensock_entries.get_host_name = gensock_gethostname;
  gensock_entries.put_data_buffered = gensock_put_data_buffered;
  gensock_entries.put_data_flush = gensock_put_data_flush;
  gensock_entries.qualified_host_name = gensock_qualified_host_name;
  gensock_entries.local_address = gensock_local_address;
  gensock_entries.connect_within = gensock_connect_within;
  gensock_entries.start_tls = gensock_start_tls;
  current_task = net_current_task();
  return 0;
}
