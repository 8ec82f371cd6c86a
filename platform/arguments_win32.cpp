#include "platform/arguments.h"

#include <windows.h>

#include <vector>

#include "platform/wide_name_win32.h"

namespace {

// One argument: the ANSI text main() received, its UTF-16 text when known,
// and its form in the run's charset once asked for.
struct argument_entry {
  const char* given;
  bool has_wide;
  std::wstring wide;
  std::string converted;
};

std::vector<argument_entry>& entries() {
  static std::vector<argument_entry> list;
  return list;
}

// True when the command line as typed holds a character outside ASCII,
// which the ANSI arguments may show otherwise (as itself, another byte, a
// look-alike or '?'). An ASCII command line is the ANSI one.
bool outside_ascii(const wchar_t* command_line) {
  for (const wchar_t* p = command_line; *p != L'\0'; ++p) {
    if (*p > 127) {
      return true;
    }
  }
  return false;
}

// The system's splitting of a UTF-16 command line, from shell32.dll in the
// system folder. Loaded only for a command line that needs it: shell32
// brings many libraries with it, which a run of ASCII arguments does
// without.
typedef LPWSTR*(WINAPI* split_command_line)(LPCWSTR, int*);

split_command_line load_splitter() {
  HMODULE module =
      LoadLibraryExA("shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  FARPROC entry = module != nullptr
                      ? GetProcAddress(module, "CommandLineToArgvW")
                      : nullptr;
  // Through void (*)(), which converts to any function type unwarned.
  return reinterpret_cast<split_command_line>(
      reinterpret_cast<void (*)()>(entry));
}

// The code page of the texts the program works with: the ANSI one, or the
// run's charset's once the arguments are converted into it.
UINT& texts_code_page() {
  static UINT code_page = CP_ACP;
  return code_page;
}

std::vector<char*>& converted_pointers() {
  static std::vector<char*> list;
  return list;
}

// `wide` in code page `code_page` into `*out`; false when it holds a
// character the code page cannot hold (a lone surrogate, for UTF-8), unless
// `lenient`, which lets such a character become '?'. No best-fit mapping:
// a character the charset lacks is never swapped for a look-alike.
bool to_code_page(const std::wstring& wide, UINT code_page, bool lenient,
                  std::string* out) {
  out->clear();
  if (wide.empty()) {
    return true;
  }
  bool utf8 = code_page == CP_UTF8;
  DWORD flags =
      utf8 ? (lenient ? 0 : WC_ERR_INVALID_CHARS) : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used = utf8 ? nullptr : &used_default;
  int length = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(code_page, flags, wide.data(), length, nullptr,
                                 0, nullptr, used);
  if (size <= 0) {
    return false;
  }
  out->resize(static_cast<size_t>(size));
  size = WideCharToMultiByte(code_page, flags, wide.data(), length, &(*out)[0],
                             size, nullptr, used);
  return size > 0 && (lenient || !used_default);
}

// The ASCII characters of a text other than '?', in order: what the
// splitting of a command line decides on (quotes, blanks, backslashes).
std::string ascii_skeleton(const std::wstring& wide) {
  std::string out;
  for (wchar_t c : wide) {
    if (c < 128 && c != L'?') {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ascii_skeleton(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) < 128 && *p != '?') {
      out += *p;
    }
  }
  return out;
}

// `wide` in the ANSI code page as the system gives the ANSI command line:
// a character the code page lacks becomes a look-alike ("Ω" an "O") where
// there is one, else '?'.
std::string ansi_form(const std::wstring& wide) {
  std::string out;
  int length = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0,
                                 nullptr, nullptr);
  if (size > 0) {
    out.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_ACP, 0, wide.data(), length, &out[0], size, nullptr,
                        nullptr);
  }
  return out;
}

// True when `wide` is the UTF-16 text of the ANSI argument `given`. The
// C runtime split the ANSI command line by its own rules, which differ
// from the system's in rare cases of quotes and backslashes: those are
// ASCII, and show in the skeletons.
bool same_argument(const std::wstring& wide, const char* given) {
  if (ansi_form(wide) == given) {
    return true;
  }
  return ascii_skeleton(wide) == ascii_skeleton(given);
}

// Windows names no charset; these are the IANA names with a code page.
UINT code_page_of(const char* charset) {
  static const struct {
    const char* name;
    UINT code_page;
  } pages[] = {
      {"utf-8", CP_UTF8},     {"utf8", CP_UTF8},      {"us-ascii", 20127},
      {"iso-8859-1", 28591},  {"iso-8859-2", 28592},  {"iso-8859-3", 28593},
      {"iso-8859-4", 28594},  {"iso-8859-5", 28595},  {"iso-8859-6", 28596},
      {"iso-8859-7", 28597},  {"iso-8859-8", 28598},  {"iso-8859-9", 28599},
      {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"windows-1250", 1250},
      {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253},
      {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256},
      {"windows-1257", 1257}, {"windows-1258", 1258}, {"koi8-r", 20866},
      {"koi8-u", 21866},      {"shift_jis", 932},     {"euc-jp", 20932},
      {"gb2312", 936},        {"gbk", 936},           {"big5", 950},
      {"euc-kr", 51949},
  };
  for (const auto& page : pages) {
    if (lstrcmpiA(charset, page.name) == 0) {
      return page.code_page;
    }
  }
  return 0;
}

const argument_entry* find_entry(const char* name) {
  for (const argument_entry& entry : entries()) {
    if (entry.has_wide &&
        (name == entry.given || name == entry.converted.c_str())) {
      return &entry;
    }
  }
  for (const argument_entry& entry : entries()) {
    if (entry.has_wide && (lstrcmpA(name, entry.given) == 0 ||
                           (!entry.converted.empty() &&
                            lstrcmpA(name, entry.converted.c_str()) == 0))) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

void take_program_arguments(int argc, char** argv) {
  std::vector<argument_entry>& list = entries();
  list.clear();
  for (int i = 0; i < argc; ++i) {
    list.push_back({argv[i], false, std::wstring(), std::string()});
  }
  const wchar_t* command_line = GetCommandLineW();
  split_command_line split =
      outside_ascii(command_line) ? load_splitter() : nullptr;
  int count = 0;
  LPWSTR* wide = split != nullptr ? split(command_line, &count) : nullptr;
  if (wide == nullptr) {
    return;
  }
  // The program's own name is split by other rules and is never used.
  bool paired = count == argc;
  for (int i = 1; paired && i < argc; ++i) {
    paired = same_argument(wide[i], argv[i]);
  }
  for (int i = 1; paired && i < argc; ++i) {
    list[static_cast<size_t>(i)].has_wide = true;
    list[static_cast<size_t>(i)].wide = wide[i];
  }
  LocalFree(wide);
}

int arguments_in_charset(int argc, char** argv, const char* charset,
                         const std::vector<bool>& lenient, char*** out_argv,
                         int* out_failed) {
  *out_argv = argv;
  *out_failed = 0;
  UINT code_page = code_page_of(charset);
  std::vector<argument_entry>& list = entries();
  if (code_page == 0 || list.size() != static_cast<size_t>(argc)) {
    return 0;
  }
  std::vector<char*>& pointers = converted_pointers();
  pointers.assign(argv, argv + argc);
  pointers.push_back(nullptr);
  for (int i = 1; i < argc; ++i) {
    argument_entry& entry = list[static_cast<size_t>(i)];
    if (!entry.has_wide) {
      continue;
    }
    bool loose = static_cast<size_t>(i) < lenient.size() &&
                 lenient[static_cast<size_t>(i)];
    if (!to_code_page(entry.wide, code_page, loose, &entry.converted)) {
      *out_failed = i;
      return arguments_not_in_charset;
    }
    pointers[static_cast<size_t>(i)] = &entry.converted[0];
  }
  texts_code_page() = code_page;
  *out_argv = pointers.data();
  return 0;
}

std::wstring wide_file_name(const char* name) {
  const argument_entry* entry = find_entry(name);
  if (entry != nullptr) {
    return entry->wide;
  }
  UINT code_page = texts_code_page();
  int size = MultiByteToWideChar(code_page, 0, name, -1, nullptr, 0);
  if (size <= 0) {
    return std::wstring();
  }
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, name, -1, &wide[0], size);
  wide.resize(static_cast<size_t>(size - 1));
  return wide;
}

int file_name_in_utf8(const char* name, std::string* out) {
  to_code_page(wide_file_name(name), CP_UTF8, true, out);
  return 0;
}
