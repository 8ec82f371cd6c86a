/*
 * Tests the registry-backed store against the real registry, with the store_* calls on one side
 * and raw Win32 calls on the other, so that a mistake made alike in writing and reading still
 * shows. SetUp derives the test's key path and clears what an earlier run left there, and TearDown
 * repeats the clearing. put_raw plants bytes in forms that the tests do not get from
 * store_set_text. The keys lie below HKEY_LOCAL_MACHINE, where creating them normally takes
 * administrator rights.
 */
#include "platform/store.h"

#include <string.h>
#include <windows.h>
#include <sddl.h>

#include <string>

#include <gtest/gtest.h>

// Each test works in a key of its own below HKEY_LOCAL_MACHINE, so the
// tests may run side by side, and removes it before and after.
class StoreWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::string("SOFTWARE\\Ferrant\\Vintrel store test\\") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The results of both deletes are ignored, because the key is normally absent when a test
    // starts.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, path_.c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_.c_str());
  }
  void TearDown() override { SetUp(); }

  // Writes `bytes` as the value `name` of `type` unchanged, as another
  // program might, with or without a NUL.
  void put_raw(const char* name, const std::string& bytes,
               DWORD type = REG_SZ) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr));
    // RegSetValueExA adds the NUL to a text that lacks it when the byte
    // behind the data is one; a byte there that is not keeps the count.
    std::string data = bytes + 'x';
    // The count is that of bytes, not of data, so the x is never stored: for "ab" the buffer is
    // "abx" and the count 2.
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExA(key, name, 0, type,
                             reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(bytes.size())));
    RegCloseKey(key);
  }

  std::string path_;
};

TEST_F(StoreWin32, StoresTextWithNulAsRegSzUnderLocalMachine) {
  store_key* key = nullptr;
  ASSERT_EQ(0, store_create_key(path_.c_str(), &key));
  EXPECT_EQ(0, store_set_text(key, "SMTP server", "mail.example.com"));
  EXPECT_EQ(0, store_set_text(key, "Sender", ""));
  store_close_key(key);

  HKEY raw = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ, &raw))
      << "key not created with its missing parents under HKEY_LOCAL_MACHINE";
  char bytes[64];
  DWORD type = 0;
  DWORD size = sizeof bytes;
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExA(raw, "SMTP server", nullptr, &type,
                             reinterpret_cast<BYTE*>(bytes), &size));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  // The count of 17 is the 16 characters of the name and the NUL, which the literal supplies.
  EXPECT_EQ(std::string("mail.example.com", 17), std::string(bytes, size))
      << "the text must be stored with its NUL";
  // size is both input and output: the query left the length 17 in it, so it must state the
  // buffer's room again.
  size = sizeof bytes;
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExA(raw, "Sender", nullptr, &type,
                             reinterpret_cast<BYTE*>(bytes), &size));
  EXPECT_EQ(1u, size) << "an empty text is stored as a single NUL";
  RegCloseKey(raw);
}

TEST_F(StoreWin32, ReadsBackWhatItStoredAndOverwritesWhole) {
  store_key* key = nullptr;
  ASSERT_EQ(0, store_create_key(path_.c_str(), &key));
  EXPECT_EQ(0, store_set_text(key, "SMTP server", "a-rather-long-name.test"));
  store_close_key(key);
  ASSERT_EQ(0, store_create_key(path_.c_str(), &key))
      << "an existing key must open for writing";
  EXPECT_EQ(0, store_set_text(key, "SMTP server", "short"));
  store_close_key(key);

  ASSERT_EQ(0, store_open_key(path_.c_str(), &key));
  char out[256];
  EXPECT_EQ(0, store_query_text(key, "SMTP server", out, sizeof out));
  EXPECT_STREQ("short", out) << "older, longer value not replaced whole";
  store_close_key(key);
}

TEST_F(StoreWin32, DeletingRemovesOnlyItsOwnValue) {
  store_key* key = nullptr;
  ASSERT_EQ(0, store_create_key(path_.c_str(), &key));
  EXPECT_EQ(0, store_set_text(key, "SMTP server", "srv"));
  EXPECT_EQ(0, store_set_text(key, "Pass file", "C:\\p"));
  EXPECT_EQ(0, store_delete_value(key, "Pass file"));
  EXPECT_EQ(0, store_delete_value(key, "Pass file"))
      << "a value that is already gone counted as a failure";
  store_close_key(key);
  // The key is opened afresh for reading, so the result does not rest on the handle that did the
  // deleting.
  ASSERT_EQ(0, store_open_key(path_.c_str(), &key));
  char out[256];
  EXPECT_NE(0, store_query_text(key, "Pass file", out, sizeof out));
  EXPECT_EQ(0, store_query_text(key, "SMTP server", out, sizeof out));
  store_close_key(key);
}

TEST_F(StoreWin32, MissingKeyDoesNotOpen) {
  store_key* key = nullptr;
  EXPECT_NE(0, store_open_key(path_.c_str(), &key));
  store_close_key(nullptr);
}

struct query_case {
  const char* catches;  // the fault this row would expose
  std::string stored;   // raw bytes of the value; "missing" rows store none
  // Kept apart from stored because an empty stored is a case of its own: a value of zero bytes
  // must read as an empty text, while an absent value must fail.
  bool present;
  DWORD type;
  int status;  // 0 or nonzero
  std::string expected;
};

TEST_F(StoreWin32, QueryHonoursTheFieldSize) {
  // The field below holds 256 bytes. A value of 255 characters fits with or without a stored NUL,
  // since one can still be added; 256 characters leave no room for it and must fail in either
  // form.
  const std::string s255(255, 'x');
  const std::string s256(256, 'y');
  // The type of a value is not looked at: binary bytes read like text.
  const query_case cases[] = {
      {"255 characters and NUL not read whole", s255 + '\0', true, REG_SZ, 0,
       s255},
      {"256 characters and NUL taken as fitting", s256 + '\0', true, REG_SZ, 1,
       ""},
      {"256 bytes without NUL used unterminated", s256, true, REG_SZ, 1, ""},
      {"256 binary bytes without NUL used unterminated", s256, true, REG_BINARY,
       1, ""},
      {"255 bytes without NUL not terminated", s255, true, REG_BINARY, 0, s255},
      {"zero bytes not read as empty", "", true, REG_SZ, 0, ""},
      {"missing value not reported", "", false, REG_SZ, 1, ""},
  };
  for (const query_case& c : cases) {
    // The key is rebuilt for each row; otherwise the row with the missing value would find what
    // the row before it stored.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, path_.c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_.c_str());
    // put_raw also creates the key. Without this other value, the row that stores nothing would
    // have no key, and opening it would fail before the query is tried.
    put_raw("Other", "o");
    if (c.present) {
      put_raw("SMTP server", c.stored, c.type);
    }
    store_key* key = nullptr;
    ASSERT_EQ(0, store_open_key(path_.c_str(), &key)) << c.catches;
    char out[256];
    // The fill holds no zero byte, so a NUL found afterwards must come from the query, also when
    // it failed. The ASSERT on memchr has to precede std::string(out), which would otherwise read
    // past the array.
    memset(out, '#', sizeof out);
    int status = store_query_text(key, "SMTP server", out, sizeof out);
    store_close_key(key);
    EXPECT_EQ(c.status, status == 0 ? 0 : 1) << c.catches;
    ASSERT_NE(nullptr, memchr(out, '\0', sizeof out)) << c.catches;
    EXPECT_EQ(c.expected, std::string(out)) << c.catches;
  }
}

TEST_F(StoreWin32, KeyWithoutWriteAccessDoesNotCreate) {
  HKEY raw = nullptr;
  // The handle asks for WRITE_DAC because replacing the key's access list needs that right.
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0,
                            READ_CONTROL | WRITE_DAC, nullptr, &raw, nullptr));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The text describes an access list that takes no inherited entries (P) and has a single entry
  // allowing everyone (WD) to read the key (KR). As nothing else is granted, opening for writing
  // is refused even to an administrator.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "D:P(A;;KR;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  EXPECT_EQ(ERROR_SUCCESS,
            RegSetKeySecurity(raw, DACL_SECURITY_INFORMATION, descriptor));
  // The conversion allocates the descriptor, and LocalFree is the release it calls for.
  LocalFree(descriptor);
  RegCloseKey(raw);

  store_key* key = nullptr;
  EXPECT_NE(0, store_create_key(path_.c_str(), &key))
      << "a key that may only be read was opened for writing";
  EXPECT_EQ(0, store_open_key(path_.c_str(), &key))
      << "a readable key must still open for reading";
  store_close_key(key);
}
