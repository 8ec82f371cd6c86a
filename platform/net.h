#ifndef PLATFORM_NET_H
#define PLATFORM_NET_H

// The BSD-style socket interface as the socket layer sees it on every
// system: Windows Sockets 2 on Windows, BSD sockets on POSIX systems.
// Including this header brings in the system's socket calls (socket,
// setsockopt, connect, select, recv, send, getservbyname, htons and the
// fd_set macros); the few things that differ between the two are declared
// below.

#include <stdint.h>

#include <string>
#include <vector>

#ifdef _WIN32
// winsock2.h must come before windows.h, which would otherwise bring in the
// declarations of Windows Sockets 1.1.
#include <winsock2.h>
#include <ws2tcpip.h>

// A socket handle (Windows: SOCKET).
typedef SOCKET net_socket;

// The handle value that is no socket (Windows: INVALID_SOCKET).
constexpr net_socket net_invalid_socket = INVALID_SOCKET;

// Flags for every send call: Windows Sockets raises no signal.
constexpr int net_send_flags = 0;

// True when select can watch `sock`: a Windows fd_set lists handles, so
// any one socket fits.
inline bool net_socket_selectable(net_socket) { return true; }
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

// A socket handle (a file descriptor).
typedef int net_socket;

// The handle value that is no socket.
constexpr net_socket net_invalid_socket = -1;

// Flags for every send call: a send to a connection that the peer reset
// must fail with EPIPE, not kill the program with SIGPIPE.
constexpr int net_send_flags = MSG_NOSIGNAL;

// True when select can watch `sock`: an fd_set is a bit set of FD_SETSIZE
// descriptors, and FD_SET on a larger number writes past it.
inline bool net_socket_selectable(net_socket sock) {
  return sock >= 0 && sock < FD_SETSIZE;
}
#endif

// The identity of the program that uses the socket layer (Windows: the
// module handle). net_no_task is no program.
typedef uintptr_t net_task;
constexpr net_task net_no_task = 0;

// What a socket error number means to the socket layer; numbers with no
// meaning of their own are net_other_error.
enum net_error_kind {
  net_would_block,    // nothing could be done without waiting
  net_in_progress,    // an earlier operation is still under way
  net_refused,        // the peer refused the connection
  net_not_connected,  // the socket is not connected
  net_dropped,        // network down or unreachable, connection aborted or
                      // reset, or (on send) the connection shut
  net_other_error,
};

// Outcome of the network start-up.
enum net_startup_result {
  net_started,              // ready (also for results with no meaning here)
  net_not_ready,            // the network subsystem is not ready
  net_version_unsupported,  // the requested version is not supported
  net_version_rejected,     // the version asked for is rejected as invalid
};

// Starts the network for this program (Windows: WSAStartup for version 2.2).
// Each net_started must be paired with one net_cleanup.
net_startup_result net_startup();

// Undoes one net_startup; failures are ignored.
void net_cleanup();

// The error number of the socket call that just failed on this thread.
int net_last_error();

// The meaning of the socket error number `error`.
net_error_kind net_error_kind_of(int error);

// The reason why the getservbyname that just returned null failed.
int net_lookup_error();

// True when the lookup error `error` says the name has no entry or the
// lookup cannot recover (Windows: WSANO_DATA or WSANO_RECOVERY).
bool net_lookup_gave_up(int error);

// Closes `sock`. Returns 0, or nonzero when it failed; the reason is then
// net_last_error().
int net_close_socket(net_socket sock);

// Stops both directions of `sock` (shutdown for both): later sends fail and
// reads find the end; the socket still needs net_close_socket. Failures
// are ignored.
void net_shutdown(net_socket sock);

// Makes `sock` non-blocking (FIONBIO). Returns 0, or nonzero on failure.
int net_set_nonblocking(net_socket sock);

// Sets the linger option of a new `sock` (Windows: SO_DONTLINGER with a
// 4-byte 0; POSIX: SO_LINGER off, so that closing returns at once and what
// is queued still goes out). Returns 0, or nonzero on failure.
int net_set_dont_linger(net_socket sock);

// Asks the system to acknowledge what arrives on `sock` at once, not after
// its delayed-ACK wait, for the next stretch of the connection (Linux:
// TCP_QUICKACK, which the kernel drops again by itself; Windows: an
// acknowledgement frequency of 1, for the rest of the connection, where the
// system takes it). Failures are ignored: only time is at stake.
void net_ask_quick_ack(net_socket sock);

// Writes the local host name, NUL-terminated, into the `size` bytes at
// `out`. Returns 0, or nonzero when it failed (the name does not fit, for
// one); the reason is then net_last_error().
int net_gethostname(char* out, uint32_t size);

// Appends the names the resolver gives for the host `name` to `*out`: its
// official name, then its aliases (gethostbyname). Returns 0, or nonzero
// when the lookup fails.
int net_host_names(const char* name, std::vector<std::string>* out);

// The identity of this program: one fixed value other than net_no_task for
// the whole run.
net_task net_current_task();

// One address of a host, IPv4 or IPv6, with its port: what socket and
// connect are given.
struct net_address {
  int family;  // AF_INET or AF_INET6
  sockaddr_storage storage;
  int length;  // the bytes of `storage` that hold the address
};

// Resolves `host`, a name or a numeric IPv4 or IPv6 address (without
// brackets), with getaddrinfo and appends each of its TCP addresses to
// `*out` in the order the resolver gives them (RFC 6724), each with `port`
// (network byte order). Returns 0 with at least one address appended, or
// nonzero when the host has none; the resolver's reason then goes to the
// debug channel.
int net_resolve(const char* host, uint16_t port, std::vector<net_address>* out);

// Starts connecting the new socket `sock` to `address`. Returns 0 when the
// connection is made at once, else the socket error number (for a
// non-blocking socket, one whose kind is net_would_block or net_in_progress
// while the connection is still under way).
int net_start_connect(net_socket sock, const net_address& address);

// The outcome of a connect that was under way once select has reported
// `sock` writable or in error: 0 when connected, else the socket error
// number of the failure (SO_ERROR).
int net_connect_error(net_socket sock);

// True when `error`, from net_connect_error, says that the connection was
// made and the peer has reset it since, not that connecting failed.
bool net_reset_after_connect(int error);

// Stores the local address of the connected `sock` in `*out`. Returns 0, or
// nonzero on failure; the reason is then net_last_error().
int net_local_address(net_socket sock, net_address* out);

// Stores the numeric text of `address` without its port ("192.0.2.1",
// "2001:db8::1") in `*out`. Returns 0, or nonzero on failure.
int net_address_text(const net_address& address, std::string* out);

#endif  // PLATFORM_NET_H
