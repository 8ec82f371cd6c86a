#include "platform/tls.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <new>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/net.h"

static_assert(OPENSSL_VERSION_MAJOR == 3, "built against OpenSSL 3");

struct tls_session {
  SSL_CTX* context;
  SSL* ssl;
  bool verify;
};

namespace {

// OpenSSL is opened on the first TLS session, not linked: every run would
// otherwise load and relocate libssl and libcrypto at start, which took as
// much CPU as all the rest of a plain run. These are the calls this file
// makes (the library's macros included); each name here hides the
// library's own declaration for the code in this namespace.
// clang-format off
#define VINTREL_OPENSSL_CALLS(X)                                            \
  X(BIO_clear_flags) X(BIO_free) X(BIO_get_data) X(BIO_get_new_index)       \
  X(BIO_meth_new) X(BIO_meth_set_create) X(BIO_meth_set_ctrl)               \
  X(BIO_meth_set_read) X(BIO_meth_set_write) X(BIO_new) X(BIO_set_data)     \
  X(BIO_set_flags) X(BIO_set_init) X(ERR_clear_error) X(ERR_get_error)      \
  X(ERR_reason_error_string) X(SSL_CTX_ctrl) X(SSL_CTX_free)                \
  X(ASN1_TIME_diff) X(ASN1_TIME_to_tm) X(SSL_CIPHER_get_name)               \
  X(SSL_get_current_cipher) X(SSL_get_version) X(X509_NAME_oneline)         \
  X(X509_get0_notAfter) X(X509_get_issuer_name) X(X509_get_subject_name)    \
  X(SSL_CTX_load_verify_dir) X(SSL_CTX_load_verify_file) X(SSL_CTX_new)     \
  X(SSL_CTX_set_options) X(SSL_CTX_set_verify) X(SSL_ctrl)                  \
  X(SSL_do_handshake) X(SSL_free) X(SSL_get0_param)                         \
  X(SSL_get0_peer_certificate) X(SSL_get_error) X(SSL_get_verify_result)    \
  X(SSL_is_init_finished) X(SSL_new) X(SSL_read) X(SSL_set_bio)             \
  X(SSL_set_connect_state) X(SSL_shutdown) X(SSL_write)                     \
  X(TLS_client_method) X(X509_VERIFY_PARAM_set1_host)                       \
  X(X509_VERIFY_PARAM_set1_ip_asc) X(X509_VERIFY_PARAM_set_hostflags)       \
  X(X509_get_default_cert_dir) X(X509_get_default_cert_dir_env)             \
  X(X509_get_default_cert_file_env) X(X509_verify_cert_error_string)
// clang-format on

#define VINTREL_DECLARE_CALL(name) decltype(&::name) name = nullptr;
VINTREL_OPENSSL_CALLS(VINTREL_DECLARE_CALL)
#undef VINTREL_DECLARE_CALL

// The library's file as Debian's libssl3 installs it; libcrypto comes with
// it. Opened once for the process and never closed.
const char openssl_library[] = "libssl.so.3";

bool open_openssl() {
  static const bool opened = [] {
    void* library = dlopen(openssl_library, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      return false;
    }
    bool all = true;
#define VINTREL_FIND_CALL(name)                                   \
  name = reinterpret_cast<decltype(name)>(dlsym(library, #name)); \
  all = all && name != nullptr;
    VINTREL_OPENSSL_CALLS(VINTREL_FIND_CALL)
#undef VINTREL_FIND_CALL
    return all;
  }();
  return opened;
}

// The most plaintext one TLS record carries (RFC 8446, section 5.1).
constexpr uint32_t record_limit = 16384;

// OpenSSL's own socket reads and writes use write(2), which raises SIGPIPE
// on a connection the peer reset; this small source and sink sends with
// MSG_NOSIGNAL instead, like the plain socket, and leaves errno for the
// caller to read.
int socket_write(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  int sock = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  ssize_t sent = send(sock, data, static_cast<size_t>(size), MSG_NOSIGNAL);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_write(bio);
  }
  return static_cast<int>(sent);
}

int socket_read(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  int sock = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  ssize_t received = recv(sock, buffer, static_cast<size_t>(size), 0);
  if (received < 0 &&
      (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_read(bio);
  }
  return static_cast<int>(received);
}

long socket_control(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int socket_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Made once and kept for the process, as OpenSSL's own methods are.
const BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                 "socket without SIGPIPE");
    if (m != nullptr) {
      BIO_meth_set_write(m, socket_write);
      BIO_meth_set_read(m, socket_read);
      BIO_meth_set_ctrl(m, socket_control);
      BIO_meth_set_create(m, socket_create);
    }
    return m;
  }();
  return method;
}

void set_reason(char (&reason)[tls_reason_size], const char* what,
                const char* why) {
  size_t used =
      static_cast<size_t>(snprintf(reason, sizeof reason, "%s", what));
  if (why[0] != '\0' && used < sizeof reason) {
    snprintf(reason + used, sizeof reason - used, ": %s", why);
  }
}

// The reason of the oldest error OpenSSL queued, or `fallback`.
const char* queued_reason(const char* fallback) {
  unsigned long error = ERR_get_error();
  const char* why = error != 0 ? ERR_reason_error_string(error) : nullptr;
  ERR_clear_error();
  return why != nullptr ? why : fallback;
}

bool is_address(const char* name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name, address) == 1 ||
         inet_pton(AF_INET6, name, address) == 1;
}

// The system's store is read as a hashed directory: only the certificates
// a chain needs are loaded, not the whole bundle on every start. The
// variables OpenSSL itself honours can point elsewhere.
bool load_system_trust(SSL_CTX* context) {
  const char* directory = getenv(X509_get_default_cert_dir_env());
  if (directory == nullptr || directory[0] == '\0') {
    directory = X509_get_default_cert_dir();
  }
  bool loaded = SSL_CTX_load_verify_dir(context, directory) == 1;
  const char* file = getenv(X509_get_default_cert_file_env());
  if (file != nullptr && file[0] != '\0') {
    loaded = SSL_CTX_load_verify_file(context, file) == 1 || loaded;
  }
  return loaded;
}

tls_result load_trust(SSL_CTX* context, const tls_request& request,
                      char (&reason)[tls_reason_size]) {
  if (request.ca_file != nullptr) {
    if (SSL_CTX_load_verify_file(context, request.ca_file) != 1) {
      char what[tls_reason_size];
      snprintf(what, sizeof what, "no certificate could be read from %s",
               request.ca_file);
      set_reason(reason, what, queued_reason(""));
      return tls_trust_unreadable;
    }
    return tls_done;
  }
  if (!load_system_trust(context)) {
    set_reason(reason, "the system's trusted certificates could not be read",
               queued_reason(""));
    return tls_trust_unreadable;
  }
  return tls_done;
}

// Sets up what the server must prove: a chain to a trusted certificate and
// the name as given, by host name rules for a name and by address for an
// address; wildcards only as a whole left-most label. A host name is
// matched against the subjectAltName's DNS names only, never the subject's
// CN (RFC 9525, section 6.3).
bool check_server_name(SSL* ssl, const char* name) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (is_address(name)) {
    return X509_VERIFY_PARAM_set1_ip_asc(param, name) == 1;
  }
  X509_VERIFY_PARAM_set_hostflags(param,
                                  X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                                      X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  return X509_VERIFY_PARAM_set1_host(param, name, 0) == 1;
}

tls_result new_session(net_socket sock, const tls_request& request,
                       tls_session* session, char (&reason)[tls_reason_size]) {
  session->context = SSL_CTX_new(TLS_client_method());
  if (session->context == nullptr ||
      SSL_CTX_set_min_proto_version(session->context, TLS1_2_VERSION) != 1) {
    set_reason(reason, "TLS could not be started", queued_reason(""));
    return tls_protocol_failed;
  }
  // A server that closes without close_notify reads as a closed
  // connection, as it does without TLS: SMTP replies carry their own ends.
  SSL_CTX_set_options(session->context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // By default SSL_read reads on past a record without data (a key update,
  // a session ticket) as long as the socket holds more: a server streaming
  // them kept the run in one call, past every wait limit. Without
  // auto-retry it hands back after each such record, wanting to read, and
  // the connection waits and checks its limits.
  SSL_CTX_clear_mode(session->context, SSL_MODE_AUTO_RETRY);
  if (request.verify) {
    tls_result result = load_trust(session->context, request, reason);
    if (result != tls_done) {
      return result;
    }
  }
  SSL_CTX_set_verify(session->context,
                     request.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
                     nullptr);
  session->ssl = SSL_new(session->context);
  BIO* bio = socket_method() != nullptr ? BIO_new(socket_method()) : nullptr;
  if (session->ssl == nullptr || bio == nullptr) {
    BIO_free(bio);
    set_reason(reason, "TLS could not be started", queued_reason(""));
    return tls_protocol_failed;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(sock)));
  SSL_set_bio(session->ssl, bio, bio);
  SSL_set_connect_state(session->ssl);
  const char* name = request.server_name;
  // SNI carries host names only (RFC 6066, section 3).
  bool named =
      is_address(name) || SSL_set_tlsext_host_name(session->ssl, name) == 1;
  if (!named || (request.verify && !check_server_name(session->ssl, name))) {
    set_reason(reason, "the server name cannot be checked", name);
    return tls_protocol_failed;
  }
  return tls_done;
}

// What a failed call of `ssl` means; `returned` is what the call gave.
tls_result result_of(SSL* ssl, int returned) {
  switch (SSL_get_error(ssl, returned)) {
    case SSL_ERROR_WANT_READ:
      return tls_want_read;
    case SSL_ERROR_WANT_WRITE:
      return tls_want_write;
    case SSL_ERROR_ZERO_RETURN:
      return tls_closed;
    case SSL_ERROR_SYSCALL:
      return errno == 0 ? tls_closed : tls_socket_failed;
    default:
      return tls_protocol_failed;
  }
}

void close_session(tls_session* session);

tls_result open_session(net_socket sock, const tls_request& request,
                        tls_session** out, char (&reason)[tls_reason_size]) {
  *out = nullptr;
  reason[0] = '\0';
  ERR_clear_error();
  tls_session* session =
      new (std::nothrow) tls_session{nullptr, nullptr, request.verify};
  if (session == nullptr) {
    set_reason(reason, "TLS could not be started", "out of memory");
    return tls_protocol_failed;
  }
  tls_result result = new_session(sock, request, session, reason);
  if (result != tls_done) {
    close_session(session);
    return result;
  }
  *out = session;
  return tls_done;
}

tls_result handshake(tls_session* session, char (&reason)[tls_reason_size]) {
  reason[0] = '\0';
  ERR_clear_error();
  errno = 0;
  int returned = SSL_do_handshake(session->ssl);
  if (returned == 1) {
    // Checked again, whatever the handshake said: no certificate, no pass.
    if (session->verify &&
        (SSL_get0_peer_certificate(session->ssl) == nullptr ||
         SSL_get_verify_result(session->ssl) != X509_V_OK)) {
      set_reason(reason, "certificate refused", "no valid certificate");
      return tls_certificate_refused;
    }
    return tls_done;
  }
  tls_result result = result_of(session->ssl, returned);
  long verdict = SSL_get_verify_result(session->ssl);
  if (session->verify && verdict != X509_V_OK) {
    ERR_clear_error();
    set_reason(reason, "certificate refused",
               X509_verify_cert_error_string(verdict));
    return tls_certificate_refused;
  }
  if (result == tls_closed) {
    set_reason(reason, "handshake failed", "the server closed the connection");
  } else if (result == tls_socket_failed) {
    set_reason(reason, "handshake failed", strerror(errno));
  } else if (result == tls_protocol_failed) {
    set_reason(reason, "handshake failed", queued_reason("protocol error"));
  }
  return result;
}

tls_result read_plain(tls_session* session, char* buffer, uint32_t size,
                      uint32_t* out_count) {
  ERR_clear_error();
  errno = 0;
  int limit = static_cast<int>(size < record_limit ? size : record_limit);
  int returned = SSL_read(session->ssl, buffer, limit);
  if (returned > 0) {
    *out_count = static_cast<uint32_t>(returned);
    return tls_done;
  }
  tls_result result = result_of(session->ssl, returned);
  ERR_clear_error();
  return result;
}

tls_result write_plain(tls_session* session, const char* data, uint32_t size,
                       uint32_t* out_count) {
  ERR_clear_error();
  errno = 0;
  int limit = static_cast<int>(size < record_limit ? size : record_limit);
  int returned = SSL_write(session->ssl, data, limit);
  if (returned > 0) {
    *out_count = static_cast<uint32_t>(returned);
    return tls_done;
  }
  tls_result result = result_of(session->ssl, returned);
  ERR_clear_error();
  return result;
}

void close_session(tls_session* session) {
  if (session == nullptr) {
    return;
  }
  if (session->ssl != nullptr) {
    // close_notify goes out if the socket takes it now; the answer is not
    // awaited (RFC 8446, section 6.1, allows this).
    if (SSL_is_init_finished(session->ssl)) {
      SSL_shutdown(session->ssl);
    }
    SSL_free(session->ssl);
  }
  SSL_CTX_free(session->context);
  ERR_clear_error();
  delete session;
}

// What tls_describe gives, through the calls opened above.
void describe_session(tls_session* session, tls_details* out) {
  *out = tls_details();
  snprintf(out->protocol, sizeof out->protocol, "%s",
           SSL_get_version(session->ssl));
  const SSL_CIPHER* cipher = SSL_get_current_cipher(session->ssl);
  if (cipher != nullptr) {
    snprintf(out->cipher, sizeof out->cipher, "%s",
             SSL_CIPHER_get_name(cipher));
  }
  X509* certificate = SSL_get0_peer_certificate(session->ssl);
  if (certificate == nullptr) {
    return;
  }
  X509_NAME_oneline(X509_get_subject_name(certificate), out->subject,
                    sizeof out->subject);
  X509_NAME_oneline(X509_get_issuer_name(certificate), out->issuer,
                    sizeof out->issuer);
  const ASN1_TIME* not_after = X509_get0_notAfter(certificate);
  struct tm expiry = {};
  if (not_after != nullptr && ASN1_TIME_to_tm(not_after, &expiry) == 1) {
    strftime(out->expires, sizeof out->expires, "%Y-%m-%d", &expiry);
  }
  // A null time is now.
  int days = 0;
  int seconds = 0;
  if (not_after != nullptr &&
      ASN1_TIME_diff(&days, &seconds, nullptr, not_after) == 1) {
    out->expiry_known = true;
    out->days_left = days;
  }
}

}  // namespace

// Opening the library here, before anything is sent, lets a system without
// it refuse a TLS run at once.
bool tls_available() { return open_openssl(); }

tls_result tls_open(net_socket sock, const tls_request& request,
                    tls_session** out, char (&reason)[tls_reason_size]) {
  if (!open_openssl()) {
    *out = nullptr;
    snprintf(reason, sizeof reason, "%s could not be loaded", openssl_library);
    return tls_unavailable;
  }
  return open_session(sock, request, out, reason);
}

tls_result tls_handshake(tls_session* session,
                         char (&reason)[tls_reason_size]) {
  return handshake(session, reason);
}

tls_result tls_read(tls_session* session, char* buffer, uint32_t size,
                    uint32_t* out_count) {
  return read_plain(session, buffer, size, out_count);
}

tls_result tls_write(tls_session* session, const char* data, uint32_t size,
                     uint32_t* out_count) {
  return write_plain(session, data, size, out_count);
}

void tls_close(tls_session* session) { close_session(session); }

void tls_describe(tls_session* session, tls_details* out) {
  describe_session(session, out);
}

// Not through the library: a secret is wiped on runs that never open it.
void tls_wipe(void* data, size_t size) { explicit_bzero(data, size); }
