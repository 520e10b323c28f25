// Keys and values as the framework's profile functions use them: names in
// any case, REG_SZ with its terminating zero, create dispositions, deletion.
#include <core/Handles.h>

#include <cstring>
#include <vector>

#include "Descriptors.h"
#include "RegistryFixture.h"

namespace {

using Keys = RegistryTest;

TEST_F(Keys, SoftwareExistsInANewHive) {
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ | KEY_WRITE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(access(HiveFile().c_str(), F_OK), 0);
}

TEST_F(Keys, CreateDispositionAndPersistence) {
  DWORD disp = 0;
  HKEY k = Create(u"Software\\ZOZ Azev Application\\Varnel\\ZOZ Azev", &disp);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(k);
  k = Create(u"SOFTWARE\\zoz azev application\\VARNEL\\zoz AZEV", &disp);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(k);
  // A new leaf under existing keys is new again.
  k = Create(u"Software\\ZOZ Azev Application\\Other", &disp);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(k);

  vreg::CloseHive();  // from the file again
  HKEY opened = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\Zoz Azev Application\\varnel\\ZOZ Azev", 0, KEY_READ,
                          &opened),
            ERROR_SUCCESS);
  RegCloseKey(opened);
}

TEST_F(Keys, OpenMissingAndBadPaths) {
  HKEY k = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nope", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\\\Double", 0, KEY_READ, &k), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, KEY_READ, &k), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x4444)), ERROR_INVALID_HANDLE);
}

// Opening a predefined key itself gives that very handle back, which callers
// never close; any other key gives a new handle to the same key.
TEST_F(Keys, OpeningAKeyItselfWithNoSubkeyName) {
  HKEY k = Create(u"Software\\Self");
  size_t handles = vcore::HandleCount();
  struct Row {
    HKEY from;
    const char16_t* subKey;
  } rows[] = {{HKEY_CURRENT_USER, nullptr}, {HKEY_CURRENT_USER, u""}, {k, nullptr}, {k, u""}};
  for (const Row& row : rows) {
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExW(row.from, row.subKey, 0, KEY_READ, &h), ERROR_SUCCESS) << (&row - rows);
    if (row.from == HKEY_CURRENT_USER) {
      EXPECT_EQ(h, HKEY_CURRENT_USER) << (&row - rows);
      EXPECT_EQ(vcore::HandleCount(), handles) << (&row - rows);
    } else {
      EXPECT_NE(h, k) << (&row - rows);
      EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS) << (&row - rows);
    }
  }
  RegCloseKey(k);
}

struct CaseRow {
  const char16_t* setName;
  const char16_t* queryName;
};

class ValueNames : public RegistryTest, public ::testing::WithParamInterface<CaseRow> {};

TEST_P(ValueNames, CompareCaseInsensitively) {
  HKEY k = Create(u"Software\\Case");
  ASSERT_EQ(SetString(k, GetParam().setName, u"/home/ann/demo"), ERROR_SUCCESS);
  LONG r;
  EXPECT_EQ(GetString(k, GetParam().queryName, &r), u"/home/ann/demo");
  EXPECT_EQ(r, ERROR_SUCCESS);
  // Setting through the other spelling replaces the one value; the first spelling stays for display.
  ASSERT_EQ(SetString(k, GetParam().queryName, u"/tmp"), ERROR_SUCCESS);
  WCHAR name[64];
  DWORD cch = 64;
  ASSERT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), GetParam().setName);
  cch = 64;
  EXPECT_EQ(RegEnumValueW(k, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(GetString(k, GetParam().setName), u"/tmp");
  RegCloseKey(k);
}

INSTANTIATE_TEST_SUITE_P(Names, ValueNames,
                         ::testing::Values(CaseRow{u"FolderLocation", u"folderlocation"},
                                           CaseRow{u"FolderLocation", u"FOLDERLOCATION"},
                                           CaseRow{u"\u00c9t\u00e9", u"\u00e9T\u00c9"},
                                           CaseRow{u"x'); DROP TABLE vals;--", u"X'); drop table VALS;--"}));

TEST_F(Keys, EmptyStringIsTwoBytes) {
  HKEY k = Create(u"Software\\Empty");
  ASSERT_EQ(SetString(k, u"FolderLocation", u""), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(k, u"FolderLocation", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 2u);
  BYTE data[8];
  memset(data, 0x55, sizeof data);
  size = sizeof data;
  ASSERT_EQ(RegQueryValueExW(k, u"FolderLocation", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], 0);
  EXPECT_EQ(data[2], 0x55);
  RegCloseKey(k);
}

TEST_F(Keys, QueryBufferRules) {
  HKEY k = Create(u"Software\\Buffers");
  std::u16string text = u"/home/ann/demo";
  ASSERT_EQ(SetString(k, u"v", text), ERROR_SUCCESS);
  DWORD need = (text.size() + 1) * 2;
  BYTE small[4];
  DWORD size = sizeof small, type = 0;
  EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, need);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(k, u"missing", nullptr, &type, small, &size), ERROR_FILE_NOT_FOUND);
  // Binary data with zeros inside comes back byte for byte, and the default value is the empty name.
  const BYTE bin[] = {0, 1, 0, 2, 0xFF};
  ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_BINARY, bin, sizeof bin), ERROR_SUCCESS);
  BYTE out[16];
  size = sizeof out;
  ASSERT_EQ(RegQueryValueExW(k, u"", nullptr, &type, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  ASSERT_EQ(size, sizeof bin);
  EXPECT_EQ(0, memcmp(out, bin, sizeof bin));
  RegCloseKey(k);
}

TEST_F(Keys, DeleteValueAndKey) {
  HKEY parent = Create(u"Software\\Del");
  HKEY child = Create(u"Software\\Del\\Child");
  ASSERT_EQ(SetString(parent, u"a", u"1"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(parent, u"A"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(parent, u"a"), ERROR_FILE_NOT_FOUND);
  // A key with subkeys cannot be deleted; its leaf can, and a handle to it then fails.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Del"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(parent, u"CHILD"), ERROR_SUCCESS);
  EXPECT_EQ(SetString(child, u"x", u"y"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software"), ERROR_ACCESS_DENIED);
  RegCloseKey(child);
  RegCloseKey(parent);
}

// The names RegEnumKeyExW gives for k, index by index.
std::vector<std::u16string> SubkeyNames(HKEY k) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD cch = 256;
    LONG r = RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(r, ERROR_SUCCESS);
    if (r != ERROR_SUCCESS) break;
    names.emplace_back(name, cch);
  }
  return names;
}

TEST_F(Keys, EnumerationOrderAndHandleRights) {
  size_t handles = vcore::HandleCount();
  HKEY k = Create(u"Software\\Enum");
  for (const char16_t* n : {u"beta", u"Alpha", u"gamma"}) RegCloseKey(Create((std::u16string(u"Software\\Enum\\") + n).c_str()));
  std::vector<std::u16string> names = SubkeyNames(k);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  WCHAR tiny[3];
  DWORD cch = 3;
  EXPECT_EQ(RegEnumKeyExW(k, 0, tiny, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(k);

  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Enum", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  EXPECT_EQ(SetString(readOnly, u"v", u"x"), ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);
  EXPECT_EQ(vcore::HandleCount(), handles);
}

// Closing the hive closes its connection for real, though every call leaves
// its statements prepared for the next: nothing of the file stays open.
TEST_F(Keys, ClosingTheHiveLeavesNothingOfItOpen) {
  HKEY k = Create(u"Software\\Closing\\Child");
  ASSERT_EQ(SetString(k, u"v", u"x"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(k, u"v"), u"x");
  WCHAR name[16];
  DWORD cch = 16;
  EXPECT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(k, u"v"), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Closing\\Child"), ERROR_SUCCESS);
  ASSERT_FALSE(vtest::OpenPathsUnder(HiveFile()).empty());
  vreg::CloseHive();
  EXPECT_EQ(vtest::OpenPathsUnder(HiveFile()), std::vector<std::string>());
}

TEST_F(Keys, TransactedFunctionsAreNotImplemented) {
  HKEY k = reinterpret_cast<HKEY>(1);
  DWORD disp = 0;
  EXPECT_EQ(RegCreateKeyTransactedW(HKEY_CURRENT_USER, u"Software\\T", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                    &disp, nullptr, nullptr),
            ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(RegOpenKeyTransactedW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k, nullptr, nullptr),
            ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(RegDeleteKeyTransactedW(HKEY_CURRENT_USER, u"Software\\T", 0, 0, nullptr, nullptr),
            ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\T", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

}  // namespace

// A handle to a deleted key stays deleted: a key made afterwards, here or in
// another place, is never reached through it.
TEST_F(Keys, HandleToADeletedKeyNeverReachesALaterKey) {
  struct Row {
    const char16_t* deleted;
    const char16_t* later;
  } rows[] = {{u"Software\\Gone\\Leaf", u"Software\\Gone\\Leaf"},
              {u"Software\\Gone\\Leaf", u"Software\\Elsewhere"}};
  for (const Row& row : rows) {
    HKEY stale = Create(row.deleted);
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, row.deleted), ERROR_SUCCESS);
    HKEY later = Create(row.later);
    ASSERT_EQ(SetString(later, u"v", u"later's"), ERROR_SUCCESS);
    LONG r = ERROR_SUCCESS;
    EXPECT_EQ(GetString(stale, u"v", &r), u"") << (&row - rows);
    EXPECT_EQ(r, ERROR_KEY_DELETED);
    EXPECT_EQ(SetString(stale, u"w", u"through the stale handle"), ERROR_KEY_DELETED);
    EXPECT_EQ(GetString(later, u"w", &r), u"");
    EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);
    RegCloseKey(stale);
    RegCloseKey(later);
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, row.later), ERROR_SUCCESS);
  }
}

namespace {

// Subkeys come in the order of their upper-cased names, compared code unit by
// code unit, beyond ASCII too.
TEST_F(Keys, EnumerationOrdersByCodeUnitsBeyondAscii) {
  HKEY k = Create(u"Software\\Order");
  const std::vector<std::u16string> expected = {u"B", u"c", u"\u00e9", u"\u0100", u"\u0142a", u"\u4e00"};
  for (auto it = expected.rbegin(); it != expected.rend(); ++it)
    RegCloseKey(Create((u"Software\\Order\\" + *it).c_str()));
  std::vector<std::u16string> names = SubkeyNames(k);
  EXPECT_EQ(names, expected);
  RegCloseKey(k);
}

}  // namespace
