#include "platform/tls.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

// The socket header before the security headers: it brings in windows.h
// after winsock2.h.
#include "platform/host_name_match.h"
#include "platform/net.h"
#include "platform/wide_name_win32.h"

// clang-format off
// schannel.h needs what subauth.h declares before it.
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include <security.h>
#include <subauth.h>
#include <schannel.h>
#include <wincrypt.h>
// clang-format on

#include <new>
#include <string>
#include <vector>

// TLS through the system's own stack (SSPI, Schannel), so that the
// program trusts what the machine's administrator trusts. Schannel never
// touches the socket: this file reads and sends the records itself and
// hands them to InitializeSecurityContext, DecryptMessage and
// EncryptMessage. secur32.dll, which holds them, is loaded from the system
// folder at the first TLS session only: a run without TLS does not load
// it (Wine's starts Windows Sockets when loaded). The server's certificate is
// checked here after the handshake, the same way on every version of Windows:
// the chain is built (from the system's store, or from -cafile alone), its
// status must be clean, and the SSL policy checks the host name.

namespace {

// The most bytes a record of TLS 1.2 takes on the wire: a 5-byte header,
// 16384 bytes of plaintext and up to 2048 of expansion (RFC 5246, section
// 6.2.3). A handshake message may span several records; the input buffer
// grows up to `input_limit` for one.
constexpr size_t record_room = 5 + 16384 + 2048;
constexpr size_t input_limit = 16 * record_room;

// The TLS record type of an alert (RFC 5246, section 6.2.1).
constexpr unsigned char record_type_alert = 21;

constexpr unsigned long context_flags =
    ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
    ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
    ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;

enum handshake_state {
  handshake_first,     // nothing said yet
  handshake_running,   // tokens go back and forth
  handshake_resumed,   // the peer asked for more after the handshake: the
                       // context gets what is held before anything is read
  handshake_checking,  // the last token is out once the output is empty
  handshake_done,
};

}  // namespace

struct tls_session {
  net_socket sock;
  bool verify;
  bool name_is_address;
  char server_name[256];
  CredHandle credentials;
  bool have_credentials;
  CtxtHandle context;
  bool have_context;
  // -cafile: its certificates and a chain engine that trusts only them.
  HCERTSTORE trust_store;
  HCERTCHAINENGINE engine;
  handshake_state state;
  SecPkgContext_StreamSizes sizes;
  // Bytes received and not yet taken by Schannel.
  std::vector<char> input;
  size_t input_used;
  // A receive was made since the caller last waited: the next one waits.
  bool received;
  // Decrypted bytes not yet read.
  std::vector<char> plain;
  size_t plain_pos;
  size_t plain_end;
  // Bytes to send: a handshake token or one encrypted record.
  std::vector<char> output;
  size_t output_pos;
  size_t output_end;
  // The plaintext bytes the pending record carries (0: a handshake token).
  uint32_t output_taken;
  bool peer_closed;
};

namespace {

// The SSPI entry points, once secur32.dll is loaded.
const SecurityFunctionTableA* sspi = nullptr;

bool load_sspi() {
  static const SecurityFunctionTableA* table = [] {
    HMODULE module =
        LoadLibraryExA("secur32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    FARPROC entry = module != nullptr
                        ? GetProcAddress(module, SECURITY_ENTRYPOINT_ANSIA)
                        : nullptr;
    // Through void (*)(), which converts to any function type unwarned.
    INIT_SECURITY_INTERFACE_A init =
        reinterpret_cast<INIT_SECURITY_INTERFACE_A>(
            reinterpret_cast<void (*)()>(entry));
    return init != nullptr ? init() : nullptr;
  }();
  sspi = table;
  return sspi != nullptr;
}

void set_reason(char (&reason)[tls_reason_size], const char* what,
                const char* why) {
  if (why[0] == '\0') {
    snprintf(reason, sizeof reason, "%s", what);
  } else {
    snprintf(reason, sizeof reason, "%s: %s", what, why);
  }
}

// The text of a security status, as the system words it where it can.
void status_text(SECURITY_STATUS status, char* out, size_t size) {
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(status), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
      out, static_cast<DWORD>(size), nullptr);
  while (length > 0 && (out[length - 1] == '\n' || out[length - 1] == '\r' ||
                        out[length - 1] == ' ' || out[length - 1] == '.')) {
    out[--length] = '\0';
  }
  if (length == 0) {
    snprintf(out, size, "security status 0x%08lx",
             static_cast<unsigned long>(status));
  }
}

void set_status_reason(char (&reason)[tls_reason_size], const char* what,
                       SECURITY_STATUS status) {
  char why[160];
  status_text(status, why, sizeof why);
  set_reason(reason, what, why);
}

bool is_address(const char* name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name, address) == 1 ||
         inet_pton(AF_INET6, name, address) == 1;
}

bool would_block() {
  return net_error_kind_of(net_last_error()) == net_would_block;
}

// --- Trust -------------------------------------------------------------------

// Reads the whole of `name` into `out`; false when it cannot be read.
bool read_whole_file(const char* name, std::vector<char>* out) {
  HANDLE file =
      CreateFileW(wide_file_name(name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  bool ok = true;
  char block[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, block, sizeof block, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) {
      break;
    }
    out->insert(out->end(), block, block + got);
  }
  CloseHandle(file);
  return ok;
}

// Adds every PEM certificate of `text` to `store`; returns how many.
int add_pem_certificates(const std::vector<char>& text, HCERTSTORE store) {
  static const char begin[] = "-----BEGIN CERTIFICATE-----";
  static const char end[] = "-----END CERTIFICATE-----";
  std::string all(text.begin(), text.end());
  int added = 0;
  size_t at = 0;
  for (;;) {
    size_t start = all.find(begin, at);
    if (start == std::string::npos) {
      break;
    }
    start += sizeof begin - 1;
    size_t stop = all.find(end, start);
    if (stop == std::string::npos) {
      break;
    }
    at = stop + sizeof end - 1;
    DWORD size = 0;
    const char* base64 = all.c_str() + start;
    DWORD length = static_cast<DWORD>(stop - start);
    if (!CryptStringToBinaryA(base64, length, CRYPT_STRING_BASE64, nullptr,
                              &size, nullptr, nullptr) ||
        size == 0) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (CryptStringToBinaryA(base64, length, CRYPT_STRING_BASE64, der.data(),
                             &size, nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                         size, CERT_STORE_ADD_USE_EXISTING,
                                         nullptr)) {
      ++added;
    }
  }
  return added;
}

// A chain engine whose only roots are the certificates of `store`. Windows
// before 8 and Wine know the structure without its last member: the full
// size is tried first, then the older one.
bool make_exclusive_engine(HCERTSTORE store, HCERTCHAINENGINE* out) {
  CERT_CHAIN_ENGINE_CONFIG config = {};
  config.hExclusiveRoot = store;
  config.cbSize = sizeof config;
  if (CertCreateCertificateChainEngine(&config, out)) {
    return true;
  }
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  return CertCreateCertificateChainEngine(&config, out) != FALSE;
}

tls_result load_trust(tls_session* session, const char* ca_file,
                      char (&reason)[tls_reason_size]) {
  char what[tls_reason_size];
  snprintf(what, sizeof what, "no certificate could be read from %s", ca_file);
  std::vector<char> text;
  if (!read_whole_file(ca_file, &text)) {
    set_reason(reason, what, "cannot be read");
    return tls_trust_unreadable;
  }
  session->trust_store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0,
                                       CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (session->trust_store == nullptr) {
    set_reason(reason, what, "no memory store");
    return tls_trust_unreadable;
  }
  if (add_pem_certificates(text, session->trust_store) == 0) {
    set_reason(reason, what, "no PEM certificate in it");
    return tls_trust_unreadable;
  }
  if (!make_exclusive_engine(session->trust_store, &session->engine)) {
    session->engine = nullptr;
    set_reason(reason, what, "no chain engine for it");
    return tls_trust_unreadable;
  }
  return tls_done;
}

// The certificate's subjectAltName entries, decoded; null when it has
// none. Release with LocalFree.
CERT_ALT_NAME_INFO* alternative_names(PCCERT_CONTEXT certificate) {
  PCERT_INFO info = certificate->pCertInfo;
  PCERT_EXTENSION extension = CertFindExtension(
      szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) {
    return nullptr;
  }
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME,
                           extension->Value.pbData, extension->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return nullptr;
  }
  return names;
}

// The entry is an IP address name equal to the `size` bytes at `wanted`.
bool entry_has_address(const CERT_ALT_NAME_ENTRY& entry,
                       const unsigned char* wanted, DWORD size) {
  return entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
         entry.IPAddress.cbData == size &&
         memcmp(entry.IPAddress.pbData, wanted, size) == 0;
}

// The entry is a DNS name that matches the host name `name`. Certificates
// carry DNS names in ASCII (IDNA A-labels); any other character matches
// nothing.
bool entry_has_host_name(const CERT_ALT_NAME_ENTRY& entry, const char* name) {
  if (entry.dwAltNameChoice != CERT_ALT_NAME_DNS_NAME ||
      entry.pwszDNSName == nullptr) {
    return false;
  }
  std::string pattern;
  for (const wchar_t* c = entry.pwszDNSName; *c != L'\0'; ++c) {
    if (*c > 0x7E) {
      return false;
    }
    pattern += static_cast<char>(*c);
  }
  return host_name_matches(pattern.data(), pattern.size(), name);
}

// The certificate's subjectAltName names the server: an address by its IP
// entries, byte for byte; a host name by its DNS entries, never by the
// subject's CN (RFC 9525, sections 6.2 and 6.3). The SSL policy is not
// asked for the name: it falls back to the CN, and Wine's matches no IP
// entry, so both builds would not agree.
bool certificate_names(PCCERT_CONTEXT certificate, const char* name,
                       bool name_is_address) {
  unsigned char wanted[16];
  DWORD wanted_size = 0;
  if (name_is_address) {
    if (inet_pton(AF_INET, name, wanted) == 1) {
      wanted_size = 4;
    } else if (inet_pton(AF_INET6, name, wanted) == 1) {
      wanted_size = 16;
    } else {
      return false;
    }
  }
  CERT_ALT_NAME_INFO* names = alternative_names(certificate);
  if (names == nullptr) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    found = name_is_address ? entry_has_address(entry, wanted, wanted_size)
                            : entry_has_host_name(entry, name);
  }
  LocalFree(names);
  return found;
}

// Whether the certificate of the chain that is out of its time is not yet
// valid or expired: the chain's status says only that one is.
const char* time_fault(PCCERT_CHAIN_CONTEXT chain) {
  for (DWORD c = 0; c < chain->cChain; ++c) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[c];
    for (DWORD e = 0; e < simple->cElement; ++e) {
      PCCERT_CONTEXT certificate = simple->rgpElement[e]->pCertContext;
      if (CertVerifyTimeValidity(nullptr, certificate->pCertInfo) < 0) {
        return "certificate is not yet valid";
      }
    }
  }
  return "certificate has expired";
}

// Why a chain whose status is not clean is refused, in the words the
// other build uses for the same faults.
const char* chain_fault(PCCERT_CHAIN_CONTEXT chain) {
  DWORD status = chain->TrustStatus.dwErrorStatus;
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN) {
    return "unable to get local issuer certificate";
  }
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) {
    return chain->cChain > 0 && chain->rgpChain[0]->cElement == 1
               ? "self-signed certificate"
               : "self-signed certificate in certificate chain";
  }
  if (status & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) {
    return "invalid CA certificate";
  }
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
    return time_fault(chain);
  }
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) {
    return "certificate signature failure";
  }
  if (status & CERT_TRUST_IS_REVOKED) {
    return "certificate revoked";
  }
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) {
    return "unsupported certificate purpose";
  }
  return nullptr;
}

const char* policy_fault(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "hostname mismatch";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "certificate has expired";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return "self-signed certificate in certificate chain";
    case static_cast<DWORD>(TRUST_E_BASIC_CONSTRAINTS):
      return "invalid CA certificate";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "unsupported certificate purpose";
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return "certificate revoked";
    default:
      return "certificate verify failed";
  }
}

// Checks the server's certificate: a chain to a trusted root for server
// use with a clean status and the SSL policy's approval, then the name by
// the certificate's subjectAltName.
tls_result check_certificate(tls_session* session,
                             char (&reason)[tls_reason_size]) {
  PCCERT_CONTEXT certificate = nullptr;
  SECURITY_STATUS status = sspi->QueryContextAttributesA(
      &session->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
  if (status != SEC_E_OK || certificate == nullptr) {
    set_reason(reason, "certificate refused", "no valid certificate");
    return tls_certificate_refused;
  }
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chain_para = {};
  chain_para.cbSize = sizeof chain_para;
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(session->engine, certificate, nullptr,
                               certificate->hCertStore, &chain_para, 0, nullptr,
                               &chain)) {
    CertFreeCertificateContext(certificate);
    set_reason(reason, "certificate refused", "no chain could be built");
    return tls_certificate_refused;
  }
  const char* fault = chain_fault(chain);
  if (fault == nullptr) {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra = {};
    extra.cbSize = sizeof extra;
    extra.dwAuthType = AUTHTYPE_SERVER;
    extra.pwszServerName = nullptr;  // the name is checked below
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &extra;
    CERT_CHAIN_POLICY_STATUS verdict = {};
    verdict.cbSize = sizeof verdict;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy,
                                          &verdict)) {
      fault = "certificate verify failed";
    } else if (verdict.dwError != 0) {
      fault = policy_fault(verdict.dwError);
    } else if (chain->TrustStatus.dwErrorStatus != 0) {
      fault = "certificate verify failed";
    } else if (!certificate_names(certificate, session->server_name,
                                  session->name_is_address)) {
      fault = session->name_is_address ? "IP address mismatch"
                                       : "hostname mismatch";
    }
  }
  CertFreeCertificateChain(chain);
  CertFreeCertificateContext(certificate);
  if (fault != nullptr) {
    set_reason(reason, "certificate refused", fault);
    return tls_certificate_refused;
  }
  return tls_done;
}

// --- Credentials -------------------------------------------------------------

// TLS 1.2 and 1.3 where the system has 1.3: the newer structure first,
// which knows 1.3, then the older one, which some systems need.
SECURITY_STATUS acquire_credentials(CredHandle* out) {
  DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS |
                SCH_USE_STRONG_CRYPTO;
  TLS_PARAMETERS parameters = {};
  parameters.grbitDisabledProtocols =
      ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
  SCH_CREDENTIALS credentials = {};
  credentials.dwVersion = SCH_CREDENTIALS_VERSION;
  credentials.dwFlags = flags;
  credentials.cTlsParameters = 1;
  credentials.pTlsParameters = &parameters;
  TimeStamp expiry;
  SECURITY_STATUS status = sspi->AcquireCredentialsHandleA(
      nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr,
      &credentials, nullptr, nullptr, out, &expiry);
  if (status == SEC_E_OK) {
    return status;
  }
  SCHANNEL_CRED older = {};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  older.dwFlags = flags;
  return sspi->AcquireCredentialsHandleA(
      nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr,
      &older, nullptr, nullptr, out, &expiry);
}

// --- The socket --------------------------------------------------------------

// Sends what is waiting in the output: tls_done once all of it is out.
tls_result flush_output(tls_session* session) {
  while (session->output_pos < session->output_end) {
    int size = static_cast<int>(session->output_end - session->output_pos);
    int sent = send(session->sock, session->output.data() + session->output_pos,
                    size, net_send_flags);
    if (sent == SOCKET_ERROR) {
      return would_block() ? tls_want_write : tls_socket_failed;
    }
    session->output_pos += static_cast<size_t>(sent);
  }
  session->output_pos = session->output_end = 0;
  return tls_done;
}

// Receives more bytes behind those already held, growing the buffer when
// one message needs more room. One receive per call of tls_read or
// tls_handshake: a second says tls_want_read instead, so that a server
// streaming records without data (empty records, renegotiation requests)
// hands the caller back to its wait, which keeps the limits, after each
// receive. It is called only when the bytes held are no whole record, so
// the socket's readiness tells when to call again.
tls_result receive_input(tls_session* session) {
  if (session->received) {
    return tls_want_read;
  }
  if (session->input_used == session->input.size()) {
    if (session->input.size() >= input_limit) {
      return tls_protocol_failed;
    }
    session->input.resize(session->input.size() * 2);
  }
  int room = static_cast<int>(session->input.size() - session->input_used);
  int got =
      recv(session->sock, session->input.data() + session->input_used, room, 0);
  if (got == 0) {
    return tls_closed;
  }
  if (got == SOCKET_ERROR) {
    return would_block() ? tls_want_read : tls_socket_failed;
  }
  session->input_used += static_cast<size_t>(got);
  session->received = true;
  return tls_done;
}

// Keeps the `count` bytes at `extra` (inside the input) as the start of the
// input; none when `extra` is null.
void keep_extra(tls_session* session, const void* extra, size_t count) {
  if (extra == nullptr || count == 0) {
    session->input_used = 0;
    return;
  }
  memmove(session->input.data(), extra, count);
  session->input_used = count;
}

void queue_token(tls_session* session, const SecBuffer& token) {
  if (token.pvBuffer == nullptr) {
    return;
  }
  if (token.cbBuffer > 0) {
    const char* bytes = static_cast<const char*>(token.pvBuffer);
    size_t end = session->output_end;
    if (session->output.size() < end + token.cbBuffer) {
      session->output.resize(end + token.cbBuffer);
    }
    memcpy(session->output.data() + end, bytes, token.cbBuffer);
    session->output_end = end + token.cbBuffer;
  }
  sspi->FreeContextBuffer(token.pvBuffer);
}

// --- The handshake -----------------------------------------------------------

// One call of InitializeSecurityContext with what was received (nothing
// for the first); its token goes to the output.
SECURITY_STATUS step_context(tls_session* session) {
  SecBuffer in[2] = {};
  in[0].BufferType = SECBUFFER_TOKEN;
  in[0].pvBuffer = session->input.data();
  in[0].cbBuffer = static_cast<unsigned long>(session->input_used);
  in[1].BufferType = SECBUFFER_EMPTY;
  SecBufferDesc in_desc = {SECBUFFER_VERSION, 2, in};
  SecBuffer out[1] = {};
  out[0].BufferType = SECBUFFER_TOKEN;
  SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, out};
  unsigned long attributes = 0;
  bool first = !session->have_context;
  char* target = session->name_is_address ? nullptr : session->server_name;
  SECURITY_STATUS status = sspi->InitializeSecurityContextA(
      &session->credentials, first ? nullptr : &session->context, target,
      context_flags, 0, 0, first ? nullptr : &in_desc, 0, &session->context,
      &out_desc, &attributes, nullptr);
  if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) {
    session->have_context = true;
  }
  // A failure may come with an alert for the peer: it goes out too.
  queue_token(session, out[0]);
  if (status == SEC_E_INCOMPLETE_MESSAGE) {
    return status;
  }
  // SEC_I_INCOMPLETE_CREDENTIALS (a server that asks for a client
  // certificate) keeps the input for the next call, which goes on without.
  if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
    if (!first) {
      keep_extra(
          session,
          in[1].BufferType == SECBUFFER_EXTRA
              ? session->input.data() + session->input_used - in[1].cbBuffer
              : nullptr,
          in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0);
    }
  }
  return status;
}

tls_result receive_handshake_input(tls_session* session,
                                   char (&reason)[tls_reason_size]) {
  tls_result got = receive_input(session);
  if (got == tls_closed) {
    set_reason(reason, "handshake failed", "the server closed the connection");
  } else if (got == tls_socket_failed) {
    set_reason(reason, "handshake failed", "the connection failed");
  } else if (got == tls_protocol_failed) {
    set_reason(reason, "handshake failed", "a handshake message too long");
  }
  return got;
}

// Carries the handshake (or a renegotiation) on until the context is
// complete and its last token is out.
tls_result drive_handshake(tls_session* session,
                           char (&reason)[tls_reason_size]) {
  for (;;) {
    tls_result sent = flush_output(session);
    if (sent != tls_done) {
      if (sent == tls_socket_failed) {
        set_reason(reason, "handshake failed", "the connection failed");
      }
      return sent;
    }
    if (session->state == handshake_checking) {
      return tls_done;
    }
    if (session->state == handshake_resumed) {
      session->state = handshake_running;
    } else if (session->state == handshake_running &&
               session->input_used == 0) {
      tls_result got = receive_handshake_input(session, reason);
      if (got != tls_done) {
        return got;
      }
    }
    SECURITY_STATUS status = step_context(session);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      tls_result got = receive_handshake_input(session, reason);
      if (got != tls_done) {
        return got;
      }
      continue;
    }
    if (status == SEC_E_OK) {
      session->state = handshake_checking;
      continue;
    }
    if (status == SEC_I_CONTINUE_NEEDED ||
        status == SEC_I_INCOMPLETE_CREDENTIALS) {
      session->state = handshake_running;
      continue;
    }
    flush_output(session);  // the alert, if the socket takes it now
    set_status_reason(reason, "handshake failed", status);
    return tls_protocol_failed;
  }
}

tls_result finish_handshake(tls_session* session,
                            char (&reason)[tls_reason_size]) {
  if (session->verify) {
    tls_result checked = check_certificate(session, reason);
    if (checked != tls_done) {
      return checked;
    }
  }
  SECURITY_STATUS status = sspi->QueryContextAttributesA(
      &session->context, SECPKG_ATTR_STREAM_SIZES, &session->sizes);
  if (status != SEC_E_OK) {
    set_status_reason(reason, "handshake failed", status);
    return tls_protocol_failed;
  }
  size_t record = session->sizes.cbHeader + session->sizes.cbMaximumMessage +
                  session->sizes.cbTrailer;
  if (session->input.size() < record) {
    session->input.resize(record);
  }
  if (session->output.size() < record) {
    session->output.resize(record);
  }
  session->plain.resize(session->sizes.cbMaximumMessage);
  session->state = handshake_done;
  return tls_done;
}

// --- Reading
// -------------------------------------------------------------------

// Decrypts the first record held. tls_done with the plaintext (perhaps
// none) in `plain`; tls_want_read when the record is not whole yet.
tls_result decrypt_record(tls_session* session, bool* out_renegotiate) {
  *out_renegotiate = false;
  unsigned char type = static_cast<unsigned char>(session->input.data()[0]);
  SecBuffer buffers[4] = {};
  buffers[0].BufferType = SECBUFFER_DATA;
  buffers[0].pvBuffer = session->input.data();
  buffers[0].cbBuffer = static_cast<unsigned long>(session->input_used);
  buffers[1].BufferType = SECBUFFER_EMPTY;
  buffers[2].BufferType = SECBUFFER_EMPTY;
  buffers[3].BufferType = SECBUFFER_EMPTY;
  SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
  SECURITY_STATUS status =
      sspi->DecryptMessage(&session->context, &desc, 0, nullptr);
  if (status == SEC_E_INCOMPLETE_MESSAGE) {
    return tls_want_read;
  }
  if (status == SEC_I_CONTEXT_EXPIRED) {
    session->peer_closed = true;
    return tls_closed;
  }
  if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
    return tls_protocol_failed;
  }
  const SecBuffer* data = nullptr;
  const SecBuffer* extra = nullptr;
  for (const SecBuffer& buffer : buffers) {
    if (buffer.BufferType == SECBUFFER_DATA && data == nullptr) {
      data = &buffer;
    } else if (buffer.BufferType == SECBUFFER_EXTRA && extra == nullptr) {
      extra = &buffer;
    }
  }
  size_t count = data != nullptr ? data->cbBuffer : 0;
  if (count > session->plain.size()) {
    return tls_protocol_failed;
  }
  if (count > 0) {
    memcpy(session->plain.data(), data->pvBuffer, count);
  }
  session->plain_pos = 0;
  session->plain_end = count;
  // Extra bytes sit inside the input behind the record.
  keep_extra(session,
             extra != nullptr
                 ? session->input.data() + session->input_used - extra->cbBuffer
                 : nullptr,
             extra != nullptr ? extra->cbBuffer : 0);
  if (status == SEC_I_RENEGOTIATE) {
    // A new handshake, or a message after the handshake of TLS 1.3: the
    // bytes behind the record go to the context, not to the reader.
    *out_renegotiate = true;
  } else if (count == 0 && type == record_type_alert) {
    // An alert with nothing to read: the peer's close_notify (a fatal
    // alert fails above). Systems that do not say SEC_I_CONTEXT_EXPIRED
    // for it say this.
    session->peer_closed = true;
    return tls_closed;
  }
  return tls_done;
}

// Carries a renegotiation on (or a message after the handshake of TLS 1.3)
// until the context is ready for records again; the certificate it ends
// with is checked like the first.
tls_result renegotiate(tls_session* session) {
  char reason[tls_reason_size];
  tls_result result = drive_handshake(session, reason);
  if (result != tls_done) {
    return result;
  }
  if (session->verify && check_certificate(session, reason) != tls_done) {
    return tls_protocol_failed;
  }
  session->state = handshake_done;
  return tls_done;
}

}  // namespace

bool tls_available() { return true; }

tls_result tls_open(net_socket sock, const tls_request& request,
                    tls_session** out, char (&reason)[tls_reason_size]) {
  *out = nullptr;
  reason[0] = '\0';
  tls_session* session = new (std::nothrow) tls_session();
  if (session == nullptr) {
    set_reason(reason, "TLS could not be started", "out of memory");
    return tls_protocol_failed;
  }
  session->sock = sock;
  session->verify = request.verify;
  session->state = handshake_first;
  size_t length = strlen(request.server_name);
  if (length >= sizeof session->server_name) {
    tls_close(session);
    set_reason(reason, "the server name cannot be checked", "it is too long");
    return tls_protocol_failed;
  }
  memcpy(session->server_name, request.server_name, length + 1);
  session->name_is_address = is_address(request.server_name);
  session->input.resize(record_room);
  if (request.verify && request.ca_file != nullptr) {
    tls_result loaded = load_trust(session, request.ca_file, reason);
    if (loaded != tls_done) {
      tls_close(session);
      return loaded;
    }
  }
  if (!load_sspi()) {
    tls_close(session);
    set_reason(reason, "TLS could not be started",
               "secur32.dll cannot be loaded");
    return tls_protocol_failed;
  }
  SECURITY_STATUS status = acquire_credentials(&session->credentials);
  if (status != SEC_E_OK) {
    tls_close(session);
    set_status_reason(reason, "TLS could not be started", status);
    return tls_protocol_failed;
  }
  session->have_credentials = true;
  *out = session;
  return tls_done;
}

tls_result tls_handshake(tls_session* session,
                         char (&reason)[tls_reason_size]) {
  reason[0] = '\0';
  if (session->state == handshake_done) {
    return tls_done;
  }
  session->received = false;
  tls_result result = drive_handshake(session, reason);
  if (result != tls_done) {
    return result;
  }
  return finish_handshake(session, reason);
}

tls_result tls_read(tls_session* session, char* buffer, uint32_t size,
                    uint32_t* out_count) {
  session->received = false;
  for (;;) {
    if (session->plain_pos < session->plain_end) {
      size_t count = session->plain_end - session->plain_pos;
      if (count > size) {
        count = size;
      }
      memcpy(buffer, session->plain.data() + session->plain_pos, count);
      session->plain_pos += count;
      *out_count = static_cast<uint32_t>(count);
      return tls_done;
    }
    if (session->peer_closed) {
      return tls_closed;
    }
    // A renegotiation's token may still wait for the socket.
    tls_result sent = flush_output(session);
    if (sent != tls_done) {
      return sent;
    }
    if (session->state != handshake_done) {
      tls_result renewed = renegotiate(session);
      if (renewed != tls_done) {
        return renewed;
      }
      continue;
    }
    if (session->input_used == 0) {
      tls_result got = receive_input(session);
      if (got != tls_done) {
        return got;
      }
    }
    bool renegotiating = false;
    tls_result result = decrypt_record(session, &renegotiating);
    if (result == tls_want_read) {
      tls_result got = receive_input(session);
      if (got != tls_done) {
        return got;
      }
      continue;
    }
    if (result != tls_done) {
      return result;
    }
    if (renegotiating) {
      session->state = handshake_resumed;
    }
  }
}

tls_result tls_write(tls_session* session, const char* data, uint32_t size,
                     uint32_t* out_count) {
  if (session->output_pos < session->output_end) {
    tls_result sent = flush_output(session);
    if (sent != tls_done) {
      return sent;
    }
    if (session->output_taken > 0) {
      // The record made from these bytes at the last call is out now.
      *out_count = session->output_taken;
      session->output_taken = 0;
      return tls_done;
    }
  }
  uint32_t count = size < session->sizes.cbMaximumMessage
                       ? size
                       : session->sizes.cbMaximumMessage;
  char* record = session->output.data();
  SecBuffer buffers[4] = {};
  buffers[0].BufferType = SECBUFFER_STREAM_HEADER;
  buffers[0].pvBuffer = record;
  buffers[0].cbBuffer = session->sizes.cbHeader;
  buffers[1].BufferType = SECBUFFER_DATA;
  buffers[1].pvBuffer = record + session->sizes.cbHeader;
  buffers[1].cbBuffer = count;
  buffers[2].BufferType = SECBUFFER_STREAM_TRAILER;
  buffers[2].pvBuffer = record + session->sizes.cbHeader + count;
  buffers[2].cbBuffer = session->sizes.cbTrailer;
  buffers[3].BufferType = SECBUFFER_EMPTY;
  memcpy(buffers[1].pvBuffer, data, count);
  SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
  SECURITY_STATUS status = sspi->EncryptMessage(&session->context, 0, &desc, 0);
  if (status != SEC_E_OK) {
    return tls_protocol_failed;
  }
  session->output_pos = 0;
  session->output_end =
      buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
  tls_result sent = flush_output(session);
  if (sent == tls_want_write) {
    session->output_taken = count;
    return sent;
  }
  if (sent != tls_done) {
    return sent;
  }
  *out_count = count;
  return tls_done;
}

void tls_close(tls_session* session) {
  if (session == nullptr) {
    return;
  }
  if (session->have_context && session->state == handshake_done &&
      !session->peer_closed) {
    // close_notify goes out if the socket takes it now; the answer is not
    // awaited (RFC 8446, section 6.1, allows this).
    DWORD kind = SCHANNEL_SHUTDOWN;
    SecBuffer control = {sizeof kind, SECBUFFER_TOKEN, &kind};
    SecBufferDesc control_desc = {SECBUFFER_VERSION, 1, &control};
    if (sspi->ApplyControlToken(&session->context, &control_desc) == SEC_E_OK) {
      session->output_pos = session->output_end = 0;
      SecBuffer out = {};
      out.BufferType = SECBUFFER_TOKEN;
      SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, &out};
      unsigned long attributes = 0;
      SECURITY_STATUS status = sspi->InitializeSecurityContextA(
          &session->credentials, &session->context, nullptr, context_flags, 0,
          0, nullptr, 0, &session->context, &out_desc, &attributes, nullptr);
      queue_token(session, out);
      if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
        flush_output(session);
      }
    }
  }
  if (session->have_context) {
    sspi->DeleteSecurityContext(&session->context);
  }
  if (session->have_credentials) {
    sspi->FreeCredentialHandle(&session->credentials);
  }
  if (session->engine != nullptr) {
    CertFreeCertificateChainEngine(session->engine);
  }
  if (session->trust_store != nullptr) {
    CertCloseStore(session->trust_store, 0);
  }
  delete session;
}

void tls_wipe(void* data, size_t size) { SecureZeroMemory(data, size); }

namespace {

const char* protocol_name(DWORD protocol) {
  if ((protocol & SP_PROT_TLS1_3_CLIENT) != 0) {
    return "TLSv1.3";
  }
  if ((protocol & SP_PROT_TLS1_2_CLIENT) != 0) {
    return "TLSv1.2";
  }
  return "TLS";
}

const char* cipher_name(ALG_ID cipher) {
  switch (cipher) {
    case CALG_AES_128:
      return "AES-128";
    case CALG_AES_256:
      return "AES-256";
    case CALG_AES:
      return "AES";
    default:
      return "other";
  }
}

// The 100-nanosecond intervals since 1601 that `time` holds.
ULONGLONG file_time_ticks(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) |
         time.dwLowDateTime;
}

void describe_certificate(PCCERT_CONTEXT certificate, tls_details* out) {
  CERT_INFO* info = certificate->pCertInfo;
  CertNameToStrA(X509_ASN_ENCODING, &info->Subject, CERT_X500_NAME_STR,
                 out->subject, sizeof out->subject);
  CertNameToStrA(X509_ASN_ENCODING, &info->Issuer, CERT_X500_NAME_STR,
                 out->issuer, sizeof out->issuer);
  SYSTEMTIME expiry = {};
  if (FileTimeToSystemTime(&info->NotAfter, &expiry)) {
    snprintf(out->expires, sizeof out->expires, "%04u-%02u-%02u",
             static_cast<unsigned>(expiry.wYear),
             static_cast<unsigned>(expiry.wMonth),
             static_cast<unsigned>(expiry.wDay));
  }
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  const long long ticks_a_day = 864000000000LL;
  long long left = static_cast<long long>(file_time_ticks(info->NotAfter)) -
                   static_cast<long long>(file_time_ticks(now));
  out->days_left = static_cast<long>(left / ticks_a_day);
  out->expiry_known = true;
}

}  // namespace

void tls_describe(tls_session* session, tls_details* out) {
  *out = tls_details();
  SecPkgContext_ConnectionInfo connection = {};
  if (sspi->QueryContextAttributesA(&session->context,
                                    SECPKG_ATTR_CONNECTION_INFO,
                                    &connection) == SEC_E_OK) {
    snprintf(out->protocol, sizeof out->protocol, "%s",
             protocol_name(connection.dwProtocol));
    snprintf(out->cipher, sizeof out->cipher, "%s (%lu bits)",
             cipher_name(connection.aiCipher),
             static_cast<unsigned long>(connection.dwCipherStrength));
  }
  PCCERT_CONTEXT certificate = nullptr;
  if (sspi->QueryContextAttributesA(&session->context,
                                    SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                    &certificate) == SEC_E_OK &&
      certificate != nullptr) {
    describe_certificate(certificate, out);
    CertFreeCertificateContext(certificate);
  }
}
