// The value functions: query, set, delete, enumerate. Data is stored exactly
// as the caller gives it (bytes and type), so REG_SZ keeps its terminating zero.
#include <core/Utf.h>
#include <sqlite/Stmt.h>
#include <string.h>
#include <winreg.h>

#include "HiveDb.h"
#include "KeyHandle.h"

using namespace vreg;
using vsql::Stmt;

namespace {

std::u16string ValueName(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }

// Copies data to the caller's buffer by the RegQueryValueExW rules.
LONG Deliver(const std::string& data, DWORD type, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpType) *lpType = type;
  if (!lpcbData) return ERROR_SUCCESS;
  DWORD have = *lpcbData;
  *lpcbData = static_cast<DWORD>(data.size());
  if (!lpData) return ERROR_SUCCESS;
  if (data.size() > have) return ERROR_MORE_DATA;
  if (!data.empty()) memcpy(lpData, data.data(), data.size());
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  auto lock = HiveDb::Instance().Lock();
  int64_t id;
  REGSAM access;
  if (LONG e = ResolveKey(hKey, &id, &access)) return e;
  if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Stmt st(HiveDb::Instance().Db(), "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
  st.Bind(1, id).Bind(2, vcore::ToUpperOrdinal(ValueName(lpValueName)));
  int rc = st.Step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
  return Deliver(st.Blob(1), static_cast<DWORD>(st.Int(0)), lpType, lpData, lpcbData);
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;
  HiveDb& hive = HiveDb::Instance();
  auto lock = hive.Lock();
  int64_t id;
  REGSAM access;
  if (LONG e = ResolveForWrite(hKey, &id, &access)) return e;
  if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::u16string name = ValueName(lpValueName);
  if (name.size() > 16383) return ERROR_INVALID_PARAMETER;
  // One statement: the name keeps the case it was first set with, and the
  // value keeps its place in the enumeration order.
  Stmt st(hive.Db(),
          "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
          " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  st.Bind(1, id).Bind(2, name).Bind(3, vcore::ToUpperOrdinal(name)).Bind(4, static_cast<int64_t>(dwType));
  st.BindBytes(5, lpData, cbData);
  if (LONG e = BeginWrite(hKey, &id, &access)) return e;
  int rc = st.Step();
  if (rc == SQLITE_DONE) rc = hive.Commit();
  else hive.Rollback();
  return rc == SQLITE_OK ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  HiveDb& hive = HiveDb::Instance();
  auto lock = hive.Lock();
  int64_t id;
  REGSAM access;
  if (LONG e = ResolveKey(hKey, &id, &access)) return e;
  if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  Stmt st(hive.Db(), "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
  st.Bind(1, id).Bind(2, vcore::ToUpperOrdinal(ValueName(lpValueName)));
  if (LONG e = BeginWrite(hKey, &id, &access)) return e;
  int rc = st.Step();
  if (rc != SQLITE_DONE) {
    hive.Rollback();
    return ErrorFromSqlite(rc);
  }
  bool deleted = sqlite3_changes(hive.Db()) > 0;
  if ((rc = hive.Commit()) != SQLITE_OK) return ErrorFromSqlite(rc);
  return deleted ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  auto lock = HiveDb::Instance().Lock();
  int64_t id;
  REGSAM access;
  if (LONG e = ResolveKey(hKey, &id, &access)) return e;
  if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Stmt st(HiveDb::Instance().Db(),
          "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
  st.Bind(1, id).Bind(2, static_cast<int64_t>(dwIndex));
  int rc = st.Step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
  std::u16string name = st.Utf16(0);
  if (name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
  memcpy(lpValueName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *lpcchValueName = static_cast<DWORD>(name.size());
  return Deliver(st.Blob(2), static_cast<DWORD>(st.Int(1)), lpType, lpData, lpcbData);
}
