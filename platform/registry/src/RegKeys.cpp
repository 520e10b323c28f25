// The key functions: open, create, close, delete, enumerate. Names compare
// through their upper-cased form ("fold"); the name as first given is kept
// for display.
#include <core/Utf.h>
#include <sqlite/Stmt.h>
#include <string.h>
#include <winbase.h>
#include <winreg.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "HiveDb.h"
#include "KeyHandle.h"

using vsql::Stmt;

namespace vreg {

LONG ResolveForWrite(HKEY hKey, int64_t* id, REGSAM* access) {
  LONG e = ResolveKey(hKey, id, access);
  return e == ERROR_FILE_NOT_FOUND && !HiveDb::Instance().Db() ? ERROR_CANTWRITE : e;
}

LONG BeginWrite(HKEY hKey, int64_t* id, REGSAM* access) {
  HiveDb& hive = HiveDb::Instance();
  if (int rc = hive.Begin(); rc != SQLITE_OK) return ErrorFromSqlite(rc);
  LONG e = ResolveKey(hKey, id, access);
  if (e) hive.Rollback();
  return e;
}

HKEY NewKeyHandle(int64_t id, REGSAM access) {
  return static_cast<HKEY>(vcore::InsertHandle(std::make_shared<KeyHandle>(id, access)));
}

LONG ResolveKey(HKEY hKey, int64_t* id, REGSAM* access) {
  sqlite3* db = HiveDb::Instance().Db();
  if (hKey == HKEY_CURRENT_USER) {
    if (!db) return ERROR_FILE_NOT_FOUND;
    *id = kCurrentUserRoot;
    *access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  auto key = vcore::LookupHandleAs<KeyHandle>(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!db) return ERROR_KEY_DELETED;
  Stmt st(db, "SELECT 1 FROM keys WHERE id = ?1 AND parent <> ?2");
  st.Bind(1, key->id).Bind(2, kNoParent);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
  *id = key->id;
  *access = key->access;
  return ERROR_SUCCESS;
}

bool SplitSubKey(const char16_t* subKey, std::vector<std::u16string>* parts) {
  parts->clear();
  if (!subKey) return true;
  std::u16string_view s(subKey);
  size_t start = 0;
  while (start < s.size()) {
    size_t slash = s.find(u'\\', start);
    size_t end = slash == std::u16string_view::npos ? s.size() : slash;
    if (end == start || end - start > 255) return false;
    parts->emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

int64_t FindChild(int64_t parent, std::u16string_view name) {
  Stmt st(HiveDb::Instance().Db(), "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  st.Bind(1, parent).Bind(2, vcore::ToUpperOrdinal(name));
  int rc = st.Step();
  if (rc == SQLITE_ROW) return st.Int(0);
  return rc == SQLITE_DONE ? 0 : -rc;
}

int64_t FindPath(int64_t key, const std::vector<std::u16string>& parts) {
  for (const std::u16string& part : parts) {
    key = FindChild(key, part);
    if (key <= 0) return key;
  }
  return key;
}

}  // namespace vreg

using namespace vreg;

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  auto lock = HiveDb::Instance().Lock();
  int64_t id;
  REGSAM access;
  if (LONG e = ResolveKey(hKey, &id, &access)) return e;
  // A predefined key opened as itself is that very handle, which callers never close.
  if (hKey == HKEY_CURRENT_USER && (!lpSubKey || !*lpSubKey)) {
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  std::vector<std::u16string> parts;
  if (!SplitSubKey(lpSubKey, &parts)) return ERROR_BAD_PATHNAME;
  id = FindPath(id, parts);
  if (id < 0) return ErrorFromSqlite(static_cast<int>(-id));
  if (id == 0) return ERROR_FILE_NOT_FOUND;
  *phkResult = NewKeyHandle(id, samDesired);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                     const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  HiveDb& hive = HiveDb::Instance();
  auto lock = hive.Lock();
  int64_t id;
  REGSAM access;
  if (LONG e = ResolveForWrite(hKey, &id, &access)) return e;
  std::vector<std::u16string> parts;
  if (!SplitSubKey(lpSubKey, &parts)) return ERROR_BAD_PATHNAME;

  // Keys that all exist open without the write lock, as RegOpenKeyExW does: the
  // profile reads through this call, and must not wait on another copy's write.
  // A key with subkeys is never deleted, so a path found part by part existed.
  int64_t found = FindPath(id, parts);
  if (found < 0) return ErrorFromSqlite(static_cast<int>(-found));
  if (found != 0) {
    if (lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
    *phkResult = NewKeyHandle(found, samDesired);
    return ERROR_SUCCESS;
  }

  if (LONG e = BeginWrite(hKey, &id, &access)) return e;
  bool created = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    int64_t child = FindChild(id, parts[i]);
    if (child < 0) {
      hive.Rollback();
      return ErrorFromSqlite(static_cast<int>(-child));
    }
    if (child == 0) {
      if (i == 0 && !(access & KEY_CREATE_SUB_KEY)) {
        hive.Rollback();
        return ERROR_ACCESS_DENIED;
      }
      Stmt ins(hive.Db(), "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
      ins.Bind(1, id).Bind(2, parts[i]).Bind(3, vcore::ToUpperOrdinal(parts[i]));
      if (int rc = ins.Step(); rc != SQLITE_DONE) {
        hive.Rollback();
        return ErrorFromSqlite(rc);
      }
      child = sqlite3_last_insert_rowid(hive.Db());
      created = i + 1 == parts.size();
    }
    id = child;
  }
  if (int rc = hive.Commit(); rc != SQLITE_OK) return ErrorFromSqlite(rc);
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = NewKeyHandle(id, samDesired);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
  if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT || hKey == HKEY_USERS)
    return ERROR_SUCCESS;
  if (!vcore::LookupHandleAs<KeyHandle>(hKey)) return ERROR_INVALID_HANDLE;
  vcore::RemoveHandle(hKey);
  return ERROR_SUCCESS;
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  HiveDb& hive = HiveDb::Instance();
  auto lock = hive.Lock();
  int64_t id;
  REGSAM access;
  if (LONG e = ResolveKey(hKey, &id, &access)) return e;
  std::vector<std::u16string> parts;
  if (!SplitSubKey(lpSubKey, &parts)) return ERROR_BAD_PATHNAME;
  int rc = hive.Begin();
  if (rc != SQLITE_OK) return ErrorFromSqlite(rc);
  auto fail = [&](LONG e) {
    hive.Rollback();
    return e;
  };
  id = FindPath(id, parts);
  if (id < 0) return fail(ErrorFromSqlite(static_cast<int>(-id)));
  if (id == 0) return fail(ERROR_FILE_NOT_FOUND);
  // The fixed keys stay, and a key with subkeys cannot go (as on Windows).
  if (id == kCurrentUserRoot || id == kSoftwareKey) return fail(ERROR_ACCESS_DENIED);
  Stmt kids(hive.Db(), "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  kids.Bind(1, id);
  rc = kids.Step();
  if (rc == SQLITE_ROW) return fail(ERROR_ACCESS_DENIED);
  if (rc != SQLITE_DONE) return fail(ErrorFromSqlite(rc));
  Stmt delVals(hive.Db(), "DELETE FROM vals WHERE key = ?1");
  delVals.Bind(1, id);
  Stmt delKey(hive.Db(), "DELETE FROM keys WHERE id = ?1");
  delKey.Bind(1, id);
  // Row ids are reused from the highest one down, and handles to this key
  // may live on in any process: one row with no parent keeps the highest id
  // ever used, so that no later key takes this one.
  Stmt mark(hive.Db(),
            "INSERT OR REPLACE INTO keys(id, parent, name, fold)"
            " SELECT max(?1, coalesce(max(id), 0)), ?2, x'', x'' FROM keys WHERE parent = ?2");
  mark.Bind(1, id).Bind(2, kNoParent);
  if ((rc = delVals.Step()) != SQLITE_DONE || (rc = delKey.Step()) != SQLITE_DONE || (rc = mark.Step()) != SQLITE_DONE)
    return fail(ErrorFromSqlite(rc));
  if ((rc = hive.Commit()) != SQLITE_OK) return ErrorFromSqlite(rc);
  return ERROR_SUCCESS;
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  auto lock = HiveDb::Instance().Lock();
  int64_t id;
  REGSAM access;
  if (LONG e = ResolveKey(hKey, &id, &access)) return e;
  if (!(access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  // SQLite orders blobs byte by byte, which for UTF-16LE is not code-unit
  // order beyond ASCII: the folded names are ordered here instead.
  struct Child {
    std::u16string fold, name;
    int64_t id;
  };
  std::vector<Child> children;
  Stmt st(HiveDb::Instance().Db(), "SELECT fold, name, id FROM keys WHERE parent = ?1");
  st.Bind(1, id);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) children.push_back({st.Utf16(0), st.Utf16(1), st.Int(2)});
  if (rc != SQLITE_DONE) return ErrorFromSqlite(rc);
  if (dwIndex >= children.size()) return ERROR_NO_MORE_ITEMS;
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
    return a.fold != b.fold ? a.fold < b.fold : a.id < b.id;
  });
  std::u16string name = children[dwIndex].name;
  if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
  memcpy(lpName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *lpcchName = static_cast<DWORD>(name.size());
  if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}
