#ifndef SOCKET_STATUS_H
#define SOCKET_STATUS_H

// Status codes of the socket layer. 0 is success; 4001 to 4018 are the named
// failures below; any other nonzero value is a socket error number minus
// 5000 (from a failed service lookup or host name query).
constexpr int GS_NO_MEMORY = 4001;
constexpr int GS_SEND_FAILED = 4002;
constexpr int GS_INIT_FAILED = 4003;
constexpr int GS_VERSION_UNSUPPORTED = 4004;
constexpr int GS_VERSION_REJECTED = 4005;
constexpr int GS_NETWORK_NOT_READY = 4006;
constexpr int GS_HOST_UNRESOLVED = 4007;
constexpr int GS_NO_SOCKET = 4008;
constexpr int GS_RECEIVE_FAILED = 4009;
constexpr int GS_BAD_HANDLE = 4010;
constexpr int GS_BUSY = 4011;
constexpr int GS_CLOSE_FAILED = 4012;
constexpr int GS_TRY_LATER = 4013;
constexpr int GS_SERVICE_UNRESOLVED = 4014;
constexpr int GS_CONNECT_FAILED = 4015;
constexpr int GS_CONNECTION_DROPPED = 4016;
constexpr int GS_CONNECTION_REFUSED = 4017;
constexpr int GS_TLS_FAILED = 4018;  // no TLS session: the reason tells why

class connection;

// The handle of one open connection; null means none. Valid from the
// gensock_connect that gave it until the gensock_close that succeeds on it.
typedef connection* connection_handle;

// Prints the message of `code` on standard output with no line end: the
// table's text for 4001 to 4018, else "error %d in function '%s'" with the
// code and `name`. Prints nothing while the run is quiet.
void print_gensock_error(const char* name, int code);

#endif  // SOCKET_STATUS_H
