// Sets up and inspects the registry of a Wine prefix for the tests, byte for
// byte (what `reg add` cannot do: it converts text and appends its own NUL).
// KEY is a path below HKEY_LOCAL_MACHINE.
//
//   regtool delete KEY            delete KEY and everything below it
//   regtool set KEY NAME HEX      store the bytes HEX as REG_SZ value NAME,
//                                 creating the key; "" stores zero bytes
//   regtool unset KEY NAME        delete the value NAME
//   regtool get KEY NAME          print the value's bytes as hex and a newline
//   regtool deny-write KEY        let everyone read KEY but no one write it
//   regtool temp DIR              make DIR (a Windows path) the TEMP and TMP
//                                 of programs started afterwards
//   regtool trust-root FILE       add the DER certificate in FILE to the
//                                 user's store of trusted roots
//   regtool untrust-root FILE     remove it from there again
//   regtool serve                 run commands read from standard input, one
//                                 a line, words separated by tabs; after each,
//                                 print its output and "= CODE"
//
// Exit code 0 on success (also when there was nothing to delete), 1 when the
// key or value is missing or a call fails, 2 on a usage error. Messages go to
// standard error. `serve` spares a test run one Wine start per command; it
// ends at the end of its input.
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <sddl.h>
#include <wincrypt.h>

#include <string>
#include <vector>

static int fail(const char* what, LONG result) {
  fprintf(stderr, "regtool: %s failed: %ld\n", what, result);
  return 1;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

static int parse_hex(const char* text, std::string* out) {
  size_t length = strlen(text);
  if (length % 2 != 0) {
    return 1;
  }
  for (size_t i = 0; i < length; i += 2) {
    int high = hex_digit(text[i]);
    int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) {
      return 1;
    }
    out->push_back(static_cast<char>(high * 16 + low));
  }
  return 0;
}

static int delete_key(const char* path) {
  LONG result = RegDeleteTreeA(HKEY_LOCAL_MACHINE, path);
  if (result == ERROR_SUCCESS) {
    result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
  }
  if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
    return fail("RegDeleteTreeA", result);
  }
  return 0;
}

static int set_value(const char* path, const char* name, const char* hex) {
  std::string bytes;
  if (parse_hex(hex, &bytes) != 0) {
    fprintf(stderr, "regtool: not a hex text: %s\n", hex);
    return 2;
  }
  HKEY key = nullptr;
  LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                &key, nullptr);
  if (result != ERROR_SUCCESS) {
    return fail("RegCreateKeyExA", result);
  }
  // RegSetValueExA counts one byte more for a text whose last byte is not
  // NUL but the byte after it is, as NT does; a byte behind the data that is
  // not NUL keeps the count exact.
  DWORD size = static_cast<DWORD>(bytes.size());
  bytes.push_back('x');
  result = RegSetValueExA(key, name, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(bytes.data()), size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? 0 : fail("RegSetValueExA", result);
}

static int unset_value(const char* path, const char* name) {
  HKEY key = nullptr;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_WRITE, &key);
  if (result != ERROR_SUCCESS) {
    return fail("RegOpenKeyExA", result);
  }
  result = RegDeleteValueA(key, name);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? 0 : fail("RegDeleteValueA", result);
}

// Text values are kept as UTF-16 and the A calls convert them; reading them
// with RegQueryValueExA would add a NUL that the stored text lacks. So text
// is read wide and converted back by hand, byte for byte.
static int read_value(HKEY key, const char* name, std::string* out) {
  std::wstring wide_name(strlen(name), L'\0');
  for (size_t i = 0; i < wide_name.size(); ++i) {
    wide_name[i] = static_cast<unsigned char>(name[i]);
  }
  DWORD type = 0;
  DWORD size = 0;
  LONG result =
      RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, nullptr, &size);
  if (result != ERROR_SUCCESS) {
    return fail("RegQueryValueExW", result);
  }
  std::string raw(size, '\0');
  if (size > 0) {
    result = RegQueryValueExW(key, wide_name.c_str(), nullptr, nullptr,
                              reinterpret_cast<BYTE*>(&raw[0]), &size);
    if (result != ERROR_SUCCESS) {
      return fail("RegQueryValueExW", result);
    }
    raw.resize(size);
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
    *out = raw;
    return 0;
  }
  int chars = static_cast<int>(raw.size() / sizeof(wchar_t));
  const wchar_t* text = reinterpret_cast<const wchar_t*>(raw.data());
  int length =
      WideCharToMultiByte(CP_ACP, 0, text, chars, nullptr, 0, nullptr, nullptr);
  out->assign(static_cast<size_t>(length), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_ACP, 0, text, chars, &(*out)[0], length, nullptr,
                        nullptr);
  }
  return 0;
}

static int get_value(const char* path, const char* name) {
  HKEY key = nullptr;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
  if (result != ERROR_SUCCESS) {
    return fail("RegOpenKeyExA", result);
  }
  std::string bytes;
  int status = read_value(key, name, &bytes);
  RegCloseKey(key);
  if (status != 0) {
    return status;
  }
  for (char c : bytes) {
    printf("%02x", static_cast<unsigned char>(c));
  }
  printf("\n");
  return 0;
}

// A protected DACL that grants read access alone: opening the key with
// KEY_WRITE then fails with ERROR_ACCESS_DENIED. Wine keeps it only until
// its server restarts.
static int deny_write(const char* path) {
  HKEY key = nullptr;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0,
                              READ_CONTROL | WRITE_DAC, &key);
  if (result != ERROR_SUCCESS) {
    return fail("RegOpenKeyExA", result);
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          "D:P(A;;KR;;;WD)", SDDL_REVISION_1, &descriptor, nullptr)) {
    RegCloseKey(key);
    return fail("ConvertStringSecurityDescriptorToSecurityDescriptorA",
                static_cast<LONG>(GetLastError()));
  }
  result = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? 0 : fail("RegSetKeySecurity", result);
}

// Wine builds the environment of a program started from Linux from the
// user's Environment key; the Linux TMP, TEMP and TMPDIR are not used.
static int set_temp(const char* directory) {
  HKEY key = nullptr;
  LONG result = RegCreateKeyExA(HKEY_CURRENT_USER, "Environment", 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                &key, nullptr);
  if (result != ERROR_SUCCESS) {
    return fail("RegCreateKeyExA", result);
  }
  DWORD size = static_cast<DWORD>(strlen(directory) + 1);
  const BYTE* data = reinterpret_cast<const BYTE*>(directory);
  result = RegSetValueExA(key, "TEMP", 0, REG_EXPAND_SZ, data, size);
  if (result == ERROR_SUCCESS) {
    result = RegSetValueExA(key, "TMP", 0, REG_EXPAND_SZ, data, size);
  }
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? 0 : fail("RegSetValueExA", result);
}

// The user's trusted roots (the store named "Root"), which the program's
// chain checks consult when no -cafile is given.
static int change_root(const char* file, bool trust) {
  FILE* input = fopen(file, "rb");
  if (input == nullptr) {
    return fail("fopen", 0);
  }
  std::vector<BYTE> der;
  int c;
  while ((c = fgetc(input)) != EOF) {
    der.push_back(static_cast<BYTE>(c));
  }
  fclose(input);
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                  CERT_SYSTEM_STORE_CURRENT_USER, "Root");
  if (root == nullptr) {
    return fail("CertOpenStore", static_cast<LONG>(GetLastError()));
  }
  BOOL done = FALSE;
  if (trust) {
    done = CertAddEncodedCertificateToStore(
        root, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  } else {
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(
        X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    PCCERT_CONTEXT found =
        wanted == nullptr
            ? nullptr
            : CertFindCertificateInStore(root, X509_ASN_ENCODING, 0,
                                         CERT_FIND_EXISTING, wanted, nullptr);
    done = found == nullptr || CertDeleteCertificateFromStore(found);
    // Wine keeps the root under its SHA-1 hash in the registry after the
    // call: the key goes too.
    BYTE hash[20];
    DWORD hash_size = sizeof hash;
    if (done && wanted != nullptr &&
        CertGetCertificateContextProperty(wanted, CERT_SHA1_HASH_PROP_ID, hash,
                                          &hash_size)) {
      std::string path =
          "Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
      for (DWORD i = 0; i < hash_size; ++i) {
        char digits[3];
        snprintf(digits, sizeof digits, "%02X", hash[i]);
        path += digits;
      }
      LONG result = RegDeleteTreeA(HKEY_CURRENT_USER, path.c_str());
      done = result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
    }
    if (wanted != nullptr) {
      CertFreeCertificateContext(wanted);
    }
  }
  LONG error = static_cast<LONG>(GetLastError());
  CertCloseStore(root, 0);
  return done ? 0
              : fail(trust ? "adding the root" : "removing the root", error);
}

static int run_command(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[0], "delete") == 0) {
    return delete_key(argv[1]);
  }
  if (argc == 4 && strcmp(argv[0], "set") == 0) {
    return set_value(argv[1], argv[2], argv[3]);
  }
  if (argc == 3 && strcmp(argv[0], "unset") == 0) {
    return unset_value(argv[1], argv[2]);
  }
  if (argc == 3 && strcmp(argv[0], "get") == 0) {
    return get_value(argv[1], argv[2]);
  }
  if (argc == 2 && strcmp(argv[0], "deny-write") == 0) {
    return deny_write(argv[1]);
  }
  if (argc == 2 && strcmp(argv[0], "temp") == 0) {
    return set_temp(argv[1]);
  }
  if (argc == 2 && strcmp(argv[0], "trust-root") == 0) {
    return change_root(argv[1], true);
  }
  if (argc == 2 && strcmp(argv[0], "untrust-root") == 0) {
    return change_root(argv[1], false);
  }
  fprintf(stderr,
          "usage: regtool delete KEY | set KEY NAME HEX | unset KEY NAME |"
          " get KEY NAME | deny-write KEY | temp DIR | trust-root FILE |"
          " untrust-root FILE | serve\n");
  return 2;
}

// Reads one line without its line end; false at the end of the input.
static bool read_line(std::string* out) {
  out->clear();
  int c;
  while ((c = getchar()) != EOF && c != '\n') {
    out->push_back(static_cast<char>(c));
  }
  if (!out->empty() && out->back() == '\r') {
    out->pop_back();
  }
  return c != EOF || !out->empty();
}

static int serve() {
  std::string line;
  while (read_line(&line)) {
    std::vector<std::string> words(1);
    for (char c : line) {
      if (c == '\t') {
        words.emplace_back();
      } else {
        words.back().push_back(c);
      }
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(&word[0]);
    }
    int code = run_command(static_cast<int>(argv.size()), argv.data());
    printf("= %d\n", code);
    fflush(stdout);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "serve") == 0) {
    return serve();
  }
  return run_command(argc - 1, argv + 1);
}
