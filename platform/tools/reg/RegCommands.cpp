// query, add and delete over the Reg* functions. Without /f, add over an
// existing value and delete ask first, but only a person at a terminal can
// answer: with input from elsewhere they refuse rather than guess.
#include "RegCommands.h"

#include <stdio.h>
#include <unistd.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <core/Utf.h>

#include "ArgText.h"

namespace regtool {
namespace {

const char* const kNotFound = "ERROR: The system was unable to find the specified registry key or value.";

std::string Out(const std::u16string& s) { return ToOutput(s); }

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return "REG_NONE";
  }
}

bool TypeFromName(const std::u16string& name, DWORD* type) {
  static const struct { const char16_t* name; DWORD type; } kTypes[] = {
      {u"REG_SZ", REG_SZ},         {u"REG_EXPAND_SZ", REG_EXPAND_SZ}, {u"REG_BINARY", REG_BINARY},
      {u"REG_DWORD", REG_DWORD},   {u"REG_MULTI_SZ", REG_MULTI_SZ},   {u"REG_QWORD", REG_QWORD},
      {u"REG_NONE", REG_NONE}};
  for (const auto& t : kTypes)
    if (vcore::CompareNoCase(name, t.name) == 0) {
      *type = t.type;
      return true;
    }
  return false;
}

std::string Hex(const std::vector<BYTE>& data) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (BYTE b : data) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::u16string Units(const std::vector<BYTE>& data) {
  std::u16string s(data.size() / 2, u'\0');
  if (!s.empty()) memcpy(s.data(), data.data(), s.size() * 2);
  return s;
}

std::string DataText(DWORD type, const std::vector<BYTE>& data) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::u16string s = Units(data);
      return Out(s.substr(0, s.find(u'\0')));
    }
    case REG_MULTI_SZ: {
      std::u16string s = Units(data), joined;
      while (!s.empty() && s.back() == u'\0') s.pop_back();
      for (char16_t c : s) joined += c ? std::u16string(1, c) : std::u16string(u"\\0");
      return Out(joined);
    }
    case REG_DWORD:
      if (data.size() == 4) {
        DWORD v;
        memcpy(&v, data.data(), 4);
        char buf[16];
        snprintf(buf, sizeof buf, "0x%x", v);
        return buf;
      }
      return Hex(data);
    case REG_QWORD:
      if (data.size() == 8) {
        unsigned long long v;
        memcpy(&v, data.data(), 8);
        char buf[24];
        snprintf(buf, sizeof buf, "0x%llx", v);
        return buf;
      }
      return Hex(data);
    default: return Hex(data);
  }
}

std::string NameText(const std::u16string& name) { return name.empty() ? "(Default)" : Out(name); }

void PrintValue(const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
  printf("    %s    %s    %s\n", NameText(name).c_str(), TypeName(type), DataText(type, data).c_str());
}

bool ReadValue(HKEY key, const std::u16string& name, DWORD* type, std::vector<BYTE>* data, LONG* err) {
  DWORD size = 0;
  *err = RegQueryValueExW(key, name.c_str(), nullptr, type, nullptr, &size);
  if (*err != ERROR_SUCCESS) return false;
  data->resize(size);
  *err = RegQueryValueExW(key, name.c_str(), nullptr, type, data->data(), &size);
  data->resize(size);
  return *err == ERROR_SUCCESS;
}

// Asks a person at the terminal; false when input is not a terminal or the answer is not yes.
bool Confirm(const std::string& question) {
  printf("%s (Yes/No)? ", question.c_str());
  fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

bool Interactive() { return isatty(STDIN_FILENO) == 1; }

// The value's name as it was first set (names compare case-insensitively).
std::u16string StoredName(HKEY key, const std::u16string& name) {
  for (DWORD i = 0;; ++i) {
    WCHAR buf[16384];
    DWORD cch = 16384;
    if (RegEnumValueW(key, i, buf, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return name;
    if (vcore::CompareNoCase(std::u16string(buf, cch), name) == 0) return std::u16string(buf, cch);
  }
}

// Keys are walked with a stack of our own, not by recursion: the hive sets
// no depth limit, and a deep enough tree would otherwise overflow the stack.
struct OpenKey {
  HKEY key;
  std::u16string display;
  DWORD next = 0;  // index of the next subkey
};

void PrintValues(HKEY key) {
  std::vector<WCHAR> name(16384);
  for (DWORD i = 0;; ++i) {
    DWORD cch = static_cast<DWORD>(name.size()), type = 0, size = 0;
    if (RegEnumValueW(key, i, name.data(), &cch, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data;
    LONG err;
    std::u16string n(name.data(), cch);
    if (ReadValue(key, n, &type, &data, &err)) PrintValue(n, type, data);
  }
}

void QueryKey(HKEY key, const std::u16string& display, bool recursive) {
  std::vector<OpenKey> open;
  open.push_back({key, display});
  printf("\n%s\n", Out(display).c_str());
  PrintValues(key);
  while (!open.empty()) {
    OpenKey& at = open.back();
    WCHAR name[256];
    DWORD cch = 256;
    DWORD i = at.next++;
    if (RegEnumKeyExW(at.key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      if (open.size() > 1) RegCloseKey(at.key);  // the caller's key stays open
      open.pop_back();
      continue;
    }
    std::u16string child = at.display + u"\\" + std::u16string(name, cch);
    if (!recursive) {
      if (i == 0) printf("\n");
      printf("%s\n", Out(child).c_str());
      continue;
    }
    HKEY sub = nullptr;
    if (RegOpenKeyExW(at.key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
      printf("\n%s\n", Out(child).c_str());
      PrintValues(sub);
      open.push_back({sub, child});
    }
  }
}

// Depth first, deleting each key once it has no subkeys left.
LONG DeleteTree(HKEY root, const std::u16string& subKey) {
  std::vector<std::pair<HKEY, std::u16string>> path;  // open keys and their names
  HKEY top = nullptr;
  LONG err = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ | KEY_WRITE, &top);
  if (err != ERROR_SUCCESS) return err;
  path.emplace_back(top, subKey);
  while (!path.empty()) {
    WCHAR name[256];
    DWORD cch = 256;
    err = RegEnumKeyExW(path.back().first, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (err == ERROR_SUCCESS) {
      HKEY sub = nullptr;
      if ((err = RegOpenKeyExW(path.back().first, name, 0, KEY_READ | KEY_WRITE, &sub)) != ERROR_SUCCESS) break;
      path.emplace_back(sub, std::u16string(name, cch));
      continue;
    }
    if (err != ERROR_NO_MORE_ITEMS) break;
    RegCloseKey(path.back().first);
    std::u16string leaf = std::move(path.back().second);
    path.pop_back();
    if ((err = RegDeleteKeyW(path.empty() ? root : path.back().first, leaf.c_str())) != ERROR_SUCCESS) break;
  }
  for (auto& k : path) RegCloseKey(k.first);
  return err;
}

bool ParseData(DWORD type, const std::u16string& text, std::vector<BYTE>* out) {
  out->clear();
  auto putUnits = [out](const std::u16string& s) {
    const BYTE* p = reinterpret_cast<const BYTE*>(s.c_str());
    out->insert(out->end(), p, p + (s.size() + 1) * 2);  // with the terminating zero
  };
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: putUnits(text); return true;
    case REG_MULTI_SZ: {
      size_t start = 0;
      while (start <= text.size()) {
        size_t sep = text.find(u"\\0", start);
        std::u16string part = text.substr(start, sep == std::u16string::npos ? std::u16string::npos : sep - start);
        if (!part.empty()) putUnits(part);
        if (sep == std::u16string::npos) break;
        start = sep + 2;
      }
      out->push_back(0);
      out->push_back(0);
      return true;
    }
    case REG_DWORD:
    case REG_QWORD: {
      // Decimal, or hex after 0x: strtoull alone would also take a sign,
      // leading blanks, and a leading 0 as octal.
      std::string digits = vcore::Utf16ToUtf8(text.empty() ? u"0" : text);
      bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
      const char* first = digits.c_str() + (hex ? 2 : 0);
      if (!(hex ? isxdigit(static_cast<unsigned char>(*first)) : isdigit(static_cast<unsigned char>(*first))))
        return false;
      char* end = nullptr;
      errno = 0;
      unsigned long long v = strtoull(first, &end, hex ? 16 : 10);
      if (errno || !end || *end || (type == REG_DWORD && v > 0xFFFFFFFFull)) return false;
      size_t n = type == REG_DWORD ? 4 : 8;
      out->resize(n);
      memcpy(out->data(), &v, n);
      return true;
    }
    default: {
      if (text.size() % 2) return false;
      for (size_t i = 0; i < text.size(); i += 2) {
        auto nib = [](char16_t c) {
          return c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                   : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
        };
        int hi = nib(text[i]), lo = nib(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<BYTE>(hi * 16 + lo));
      }
      return true;
    }
  }
}

}  // namespace

void PrintError(long code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    fprintf(stderr, "%s\n", kNotFound);
    return;
  }
  WCHAR buf[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_MAX_WIDTH_MASK,
                           nullptr, static_cast<DWORD>(code), 0, buf, 512, nullptr);
  if (n)
    fprintf(stderr, "ERROR: %s\n", vcore::Utf16ToUtf8(std::u16string(buf, n)).c_str());
  else
    fprintf(stderr, "ERROR: The registry call failed with error %ld.\n", code);
}

int Query(const Options& o) {
  HKEY key = nullptr;
  LONG err = RegOpenKeyExW(HKEY_CURRENT_USER, o.key.subKey.c_str(), 0, KEY_READ, &key);
  if (err != ERROR_SUCCESS) {
    PrintError(err);
    return 1;
  }
  int rc = 0;
  if (o.hasValue) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (ReadValue(key, o.valueName, &type, &data, &err)) {
      printf("\n%s\n", Out(o.key.display).c_str());
      PrintValue(StoredName(key, o.valueName), type, data);
      printf("\n");
    } else {
      PrintError(err);
      rc = 1;
    }
  } else {
    QueryKey(key, o.key.display, o.recursive);
    printf("\n");
  }
  RegCloseKey(key);
  return rc;
}

int Add(const Options& o) {
  DWORD type = REG_SZ;
  if (!TypeFromName(o.type, &type)) {
    fprintf(stderr, "ERROR: Invalid syntax. Unknown type '%s' for /t.\nType \"reg add /?\" for usage.\n",
            Out(o.type).c_str());
    return 1;
  }
  std::vector<BYTE> data;
  if (o.hasValue && !ParseData(type, o.data, &data)) {
    fprintf(stderr, "ERROR: Invalid syntax. Specify valid data for %s with /d.\nType \"reg add /?\" for usage.\n",
            TypeName(type));
    return 1;
  }
  HKEY key = nullptr;
  LONG err = RegCreateKeyExW(HKEY_CURRENT_USER, o.key.subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (err != ERROR_SUCCESS) {
    PrintError(err);
    return 1;
  }
  int rc = 0;
  if (o.hasValue) {
    DWORD oldType;
    std::vector<BYTE> old;
    if (!o.force && ReadValue(key, o.valueName, &oldType, &old, &err)) {
      std::string question = "Value " + NameText(o.valueName) + " exists, overwrite";
      if (!Interactive()) {
        fprintf(stderr,
                "ERROR: Value %s exists. Input is not a terminal, so reg cannot ask; add /f to overwrite it.\n",
                NameText(o.valueName).c_str());
        RegCloseKey(key);
        return 1;
      }
      if (!Confirm(question)) {
        printf("The operation was canceled by the user.\n");
        RegCloseKey(key);
        return 1;
      }
    }
    err = RegSetValueExW(key, o.valueName.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    if (err != ERROR_SUCCESS) {
      PrintError(err);
      rc = 1;
    }
  }
  RegCloseKey(key);
  if (rc == 0) printf("The operation completed successfully.\n");
  return rc;
}

int Delete(const Options& o) {
  HKEY key = nullptr;
  LONG err = RegOpenKeyExW(HKEY_CURRENT_USER, o.key.subKey.c_str(), 0, KEY_READ | KEY_WRITE, &key);
  if (err != ERROR_SUCCESS) {
    PrintError(err);
    return 1;
  }
  std::string question;
  if (o.hasValue) {
    DWORD type;
    std::vector<BYTE> data;
    if (!ReadValue(key, o.valueName, &type, &data, &err)) {
      PrintError(err);
      RegCloseKey(key);
      return 1;
    }
    question = "Delete the registry value " + NameText(o.valueName);
  } else {
    question = "Permanently delete the registry key " + Out(o.key.display);
  }
  if (!o.force) {
    if (!Interactive()) {
      fprintf(stderr, "ERROR: Input is not a terminal, so reg cannot ask before deleting; add /f to delete.\n");
      RegCloseKey(key);
      return 1;
    }
    if (!Confirm(question)) {
      printf("The operation was canceled by the user.\n");
      RegCloseKey(key);
      return 1;
    }
  }
  RegCloseKey(key);
  if (o.hasValue) {
    HKEY k = nullptr;
    err = RegOpenKeyExW(HKEY_CURRENT_USER, o.key.subKey.c_str(), 0, KEY_READ | KEY_WRITE, &k);
    if (err == ERROR_SUCCESS) {
      err = RegDeleteValueW(k, o.valueName.c_str());
      RegCloseKey(k);
    }
  } else {
    // The hive's fixed keys stay: refuse before any subkey is deleted, not after.
    bool fixed = o.key.subKey.empty() || vcore::CompareNoCase(o.key.subKey, u"Software") == 0;
    err = fixed ? ERROR_ACCESS_DENIED : DeleteTree(HKEY_CURRENT_USER, o.key.subKey);
  }
  if (err != ERROR_SUCCESS) {
    PrintError(err);
    return 1;
  }
  printf("The operation completed successfully.\n");
  return 0;
}

}  // namespace regtool
