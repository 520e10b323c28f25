// The application profile in registry mode: values live under
// HKEY_CURRENT_USER\Software\<registry key>\<profile name>\<section>. Opening
// a section creates the keys below Software that are missing, so a first read
// leaves the keys without the value, as on Windows. Without SetRegistryKey
// the profile would be an INI file, which this platform does not offer: reads
// give the default and writes fail.
#include <framework/WinApp.h>

#include <string>

#include <winerror.h>
#include <winreg.h>

namespace {
const DWORD kAccess = KEY_WRITE | KEY_READ;

HKEY CreateSubKey(HKEY hParent, LPCWSTR lpszName) {
  HKEY hKey = nullptr;
  DWORD dwDisposition = 0;
  if (::RegCreateKeyExW(hParent, lpszName, 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess, nullptr, &hKey,
                        &dwDisposition) != ERROR_SUCCESS)
    return nullptr;
  return hKey;
}
}  // namespace

HKEY CWinApp::GetAppRegistryKey() {
  if (!m_pszRegistryKey || !m_pszProfileName) return nullptr;
  HKEY hSoftKey = nullptr;
  LONG r = ::RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, kAccess, &hSoftKey);
  if (r == ERROR_FILE_NOT_FOUND) {
    // Every Windows profile has Software; a fresh hive gets it on first use.
    hSoftKey = CreateSubKey(HKEY_CURRENT_USER, u"Software");
    r = hSoftKey ? ERROR_SUCCESS : ERROR_CANTOPEN;
  }
  if (r != ERROR_SUCCESS) return nullptr;
  HKEY hAppKey = nullptr;
  if (HKEY hCompanyKey = CreateSubKey(hSoftKey, m_pszRegistryKey)) {
    hAppKey = CreateSubKey(hCompanyKey, m_pszProfileName);
    ::RegCloseKey(hCompanyKey);
  }
  ::RegCloseKey(hSoftKey);
  return hAppKey;
}

HKEY CWinApp::GetSectionKey(LPCWSTR lpszSection) {
  if (!lpszSection) return nullptr;
  HKEY hAppKey = GetAppRegistryKey();
  if (!hAppKey) return nullptr;
  HKEY hSectionKey = CreateSubKey(hAppKey, lpszSection);
  ::RegCloseKey(hAppKey);
  return hSectionKey;
}

CString CWinApp::GetProfileString(LPCWSTR lpszSection, LPCWSTR lpszEntry, LPCWSTR lpszDefault) {
  CString strDefault(lpszDefault);
  if (!m_pszRegistryKey || !lpszEntry) return strDefault;
  HKEY hSecKey = GetSectionKey(lpszSection);
  if (!hSecKey) return strDefault;
  DWORD dwType = REG_NONE, dwCount = 0;
  LONG r = ::RegQueryValueExW(hSecKey, lpszEntry, nullptr, &dwType, nullptr, &dwCount);
  CString strValue;
  std::u16string buf;
  // Another copy may write the value between its size and its data: one that
  // grew meanwhile is read again at the size it has now.
  while (r == ERROR_SUCCESS && (dwType == REG_SZ || dwType == REG_EXPAND_SZ)) {
    // Room for one more zero, in case the stored data lacks its terminator.
    buf.assign(dwCount / sizeof(WCHAR) + 1, u'\0');
    DWORD cb = dwCount;
    r = ::RegQueryValueExW(hSecKey, lpszEntry, nullptr, &dwType, reinterpret_cast<LPBYTE>(buf.data()), &cb);
    if (r != ERROR_MORE_DATA) break;
    dwCount = cb;
    r = ERROR_SUCCESS;
  }
  if (r == ERROR_SUCCESS && (dwType == REG_SZ || dwType == REG_EXPAND_SZ))
    strValue = CString(buf.c_str());
  else if (r == ERROR_SUCCESS)
    r = ERROR_INVALID_DATA;  // not a string: the default stands
  ::RegCloseKey(hSecKey);
  return r == ERROR_SUCCESS ? strValue : strDefault;
}

BOOL CWinApp::WriteProfileString(LPCWSTR lpszSection, LPCWSTR lpszEntry, LPCWSTR lpszValue) {
  if (!m_pszRegistryKey || !lpszSection) return FALSE;
  LONG r;
  if (!lpszEntry) {
    // No entry: the whole section goes.
    HKEY hAppKey = GetAppRegistryKey();
    if (!hAppKey) return FALSE;
    r = ::RegDeleteKeyW(hAppKey, lpszSection);
    ::RegCloseKey(hAppKey);
    return r == ERROR_SUCCESS;
  }
  HKEY hSecKey = GetSectionKey(lpszSection);
  if (!hSecKey) return FALSE;
  if (!lpszValue) {
    r = ::RegDeleteValueW(hSecKey, lpszEntry);
  } else {
    DWORD cb = static_cast<DWORD>((std::char_traits<char16_t>::length(lpszValue) + 1) * sizeof(WCHAR));
    r = ::RegSetValueExW(hSecKey, lpszEntry, 0, REG_SZ, reinterpret_cast<const BYTE*>(lpszValue), cb);
  }
  ::RegCloseKey(hSecKey);
  return r == ERROR_SUCCESS;
}

UINT CWinApp::GetProfileInt(LPCWSTR lpszSection, LPCWSTR lpszEntry, int nDefault) {
  if (!m_pszRegistryKey || !lpszEntry) return static_cast<UINT>(nDefault);
  HKEY hSecKey = GetSectionKey(lpszSection);
  if (!hSecKey) return static_cast<UINT>(nDefault);
  DWORD dwValue = 0, dwType = REG_NONE, dwCount = sizeof(DWORD);
  LONG r = ::RegQueryValueExW(hSecKey, lpszEntry, nullptr, &dwType, reinterpret_cast<LPBYTE>(&dwValue), &dwCount);
  ::RegCloseKey(hSecKey);
  if (r == ERROR_SUCCESS && dwType == REG_DWORD && dwCount == sizeof(DWORD)) return dwValue;
  return static_cast<UINT>(nDefault);
}

BOOL CWinApp::WriteProfileInt(LPCWSTR lpszSection, LPCWSTR lpszEntry, int nValue) {
  if (!m_pszRegistryKey || !lpszSection || !lpszEntry) return FALSE;
  HKEY hSecKey = GetSectionKey(lpszSection);
  if (!hSecKey) return FALSE;
  DWORD dwValue = static_cast<DWORD>(nValue);
  LONG r = ::RegSetValueExW(hSecKey, lpszEntry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof(dwValue));
  ::RegCloseKey(hSecKey);
  return r == ERROR_SUCCESS;
}
