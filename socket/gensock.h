#ifndef SOCKET_GENSOCK_H
#define SOCKET_GENSOCK_H

#include <stdint.h>

#include "platform/tls.h"
#include "socket/deadline.h"
#include "socket/status.h"

// The entries of the socket layer. Each returns a status code
// (socket/status.h). Entries that take a handle return GS_BAD_HANDLE for a
// null handle and make no socket call. The seven plain entries come first;
// then the two names a HELO can use, connecting within given limits, and
// TLS.

// Opens a connection to `host` (dotted address or name) and `service` (port
// number or service name), each wait up to 30 seconds and no deadline; on 0
// stores the new handle in `*out`, on failure stores null (nothing when the
// connection object cannot be allocated).
int gensock_connect(const char* host, const char* service,
                    connection_handle* out);

// Stores the next received byte in `*out`; waits up to 30 seconds for the
// network unless `nowait` is nonzero. Stores nothing on failure.
int gensock_getchar(connection_handle handle, int nowait, char* out);

// Sends `length` bytes unbuffered; 0 when all went out.
int gensock_put_data(connection_handle handle, const char* data,
                     uint32_t length);

// Closes and destroys the connection; on failure it stays open and valid.
int gensock_close(connection_handle handle);

// Writes the local host name, NUL-terminated, into the `size` bytes at `out`;
// on failure returns the socket error number minus 5000.
int gensock_gethostname(char* out, uint32_t size);

// Takes `length` bytes into the send buffer (connection_send_buffer_size,
// 64 KiB), sending every full block, in one send call where the system takes
// it, as it fills.
int gensock_put_data_buffered(connection_handle handle, const char* data,
                              uint32_t length);

// Sends what the send buffer holds.
int gensock_put_data_flush(connection_handle handle);

// Writes the first of the names the resolver gives for the host `name`
// (its official name, then its aliases) that holds a dot, NUL-terminated,
// into the `size` bytes at `out`. GS_HOST_UNRESOLVED when the lookup fails
// or gives no such name, or none that fits.
int gensock_qualified_host_name(const char* name, char* out, uint32_t size);

// Writes the address of the local end of the open connection as an address
// literal ("[192.0.2.10]", or "[IPv6:...]") into the `size` bytes at `out`
// (see connection::local_address); GS_NO_MEMORY when it does not fit.
int gensock_local_address(connection_handle handle, char* out, uint32_t size);

// As gensock_connect, with every wait of the connection, and all its work
// from the connect on, held to `limits`.
int gensock_connect_within(const char* host, const char* service,
                           const network_limits* limits,
                           connection_handle* out);

// Sets up TLS on the open connection as `request` asks (see
// connection::start_tls); on failure returns GS_TLS_FAILED with the reason
// in the `reason_size` bytes at `reason`, and the connection takes no more
// data.
int gensock_start_tls(connection_handle handle, const tls_request* request,
                      char* reason, uint32_t reason_size);

// The table through which the SMTP client reaches the entries.
struct gensock_entry_table {
  int (*connect)(const char*, const char*, connection_handle*);
  int (*get_char)(connection_handle, int, char*);
  int (*put_data)(connection_handle, const char*, uint32_t);
  int (*close)(connection_handle);
  int (*get_host_name)(char*, uint32_t);
  int (*put_data_buffered)(connection_handle, const char*, uint32_t);
  int (*put_data_flush)(connection_handle);
  // The names a HELO can use when the host name is no domain name.
  int (*qualified_host_name)(const char*, char*, uint32_t);
  int (*local_address)(connection_handle, char*, uint32_t);
  int (*connect_within)(const char*, const char*, const network_limits*,
                        connection_handle*);
  int (*start_tls)(connection_handle, const tls_request*, char*, uint32_t);
};

extern gensock_entry_table gensock_entries;

// Fills `gensock_entries` with the entries above, and records
// current_task. Returns 0, always.
int bind_gensock_entries();

#endif  // SOCKET_GENSOCK_H
