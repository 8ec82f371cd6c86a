#include "platform/idn.h"

#include <windows.h>

static bool to_wide(const std::string& text, std::wstring* out) {
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) {
    return false;
  }
  out->assign(static_cast<size_t>(size), L'\0');
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                             static_cast<int>(text.size()), &(*out)[0],
                             size) == size;
}

// IdnToAscii, from normaliz.dll in the system folder, loaded by the first
// run that has a domain to convert.
typedef int(WINAPI* idn_to_ascii_call)(DWORD, LPCWSTR, int, LPWSTR, int);

static idn_to_ascii_call load_idn_to_ascii() {
  static idn_to_ascii_call call = [] {
    HMODULE module =
        LoadLibraryExA("normaliz.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    FARPROC entry =
        module != nullptr ? GetProcAddress(module, "IdnToAscii") : nullptr;
    // Through void (*)(), which converts to any function type unwarned.
    return reinterpret_cast<idn_to_ascii_call>(
        reinterpret_cast<void (*)()>(entry));
  }();
  return call;
}

// The system's conversion. Without IDN_USE_STD3_ASCII_RULES: Wine refuses
// every name with a dot under it; the caller checks the result's
// characters instead.
int domain_to_ascii(const std::string& utf8_domain, std::string* out) {
  std::wstring wide;
  idn_to_ascii_call idn_to_ascii = load_idn_to_ascii();
  if (idn_to_ascii == nullptr || utf8_domain.empty() ||
      !to_wide(utf8_domain, &wide)) {
    return 1;
  }
  wchar_t ascii[256];
  int length =
      idn_to_ascii(0, wide.data(), static_cast<int>(wide.size()), ascii, 256);
  if (length <= 0) {
    return 1;
  }
  std::string result;
  for (int i = 0; i < length; ++i) {
    wchar_t c = ascii[i];
    if (c == L'\0' || c > 127) {
      return 1;
    }
    result += static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
  }
  *out = result;
  return 0;
}
