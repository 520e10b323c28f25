// Helpers for the transaction tests: running the helper process, listing a
// folder plainly or through a transaction, and files with known contents.
#pragma once
#include <fcntl.h>
#include <fileapi.h>
#include <ktmw32.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winbase.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <files/PathMap.h>

#include "../files/FileTestUtil.h"

namespace ktest {

using ftest::Slurp;
using ftest::Touch;
using ftest::W;

// name -> contents ("<dir>" for folders) of what is really on disk, by raw POSIX.
inline std::map<std::string, std::string> Disk(const std::string& dir) {
  std::map<std::string, std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    out[n] = e->d_type == DT_DIR ? "<dir>" : Slurp(dir + "/" + n);
  }
  closedir(d);
  return out;
}

// The same without the journals of commits under way (".varnel-txn-...-j"),
// which a commit cut off before anything moved has already written.
inline std::map<std::string, std::string> DiskWithoutJournals(const std::string& dir) {
  auto out = Disk(dir);
  for (auto it = out.begin(); it != out.end();) {
    const std::string& n = it->first;
    bool journal = n.rfind(".varnel-txn-", 0) == 0 && n.find("-j") != std::string::npos;
    it = journal ? out.erase(it) : std::next(it);
  }
  return out;
}

// Names of the folder as the search shows them (without "." and ".."), sorted
// by bytes; through tx when it is non-null.
inline std::vector<std::string> Names(const std::string& dir, HANDLE tx = nullptr) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW fd;
  std::u16string pattern = W(dir) + u"\\*.*";
  HANDLE h = tx ? FindFirstFileTransactedW(pattern.c_str(), FindExInfoStandard, &fd, FindExSearchNameMatch, nullptr, 0, tx)
                : FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::u16string n = fd.cFileName;
    if (n == u"." || n == u"..") continue;
    std::string b;
    vfiles::MapName(n, &b);
    out.push_back(b);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t e = s.find('\n', i);
    if (e == std::string::npos) e = s.size();
    out.push_back(s.substr(i, e - i));
    i = e + 1;
  }
  return out;
}

// A running helper with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  std::string ReadAll() {
    std::string s;
    char buf[512];
    ssize_t n;
    while ((n = ::read(out, buf, sizeof buf)) > 0) s.append(buf, n);
    return s;
  }
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    if (out >= 0) ::close(out);
    out = -1;
    return status;
  }
  void Kill() { ::kill(pid, SIGKILL); }
};

// The helper with its standard output (and, with withStderr, its standard
// error) on a pipe; run as the account asUid of group asGid (no other
// groups) when asUid >= 0 and this process may.
inline Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, bool withStderr = false,
                   int asUid = -1, int asGid = 65534) {
  int p[2];
  if (pipe(p) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    if (withStderr) dup2(p[1], 2);
    ::close(p[0]);
    ::close(p[1]);
    if (asUid >= 0 && (setgroups(0, nullptr) != 0 || setgid(asGid) != 0 || setuid(asUid) != 0)) _exit(126);
    for (const auto& e : env) putenv(const_cast<char*>(strdup(e.c_str())));
    std::vector<char*> argv;
    std::string helper = KTM_HELPER;
    argv.push_back(helper.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(helper.c_str(), argv.data());
    _exit(127);
  }
  ::close(p[1]);
  Child c;
  c.pid = pid;
  c.out = p[0];
  return c;
}

// Runs the helper to its end and gives its output.
inline std::string RunHelper(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                             bool withStderr = false, int asUid = -1, int asGid = 65534) {
  Child c = Spawn(args, env, withStderr, asUid, asGid);
  std::string s = c.ReadAll();
  c.Wait();
  return s;
}

inline HANDLE NewTransaction() { return CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr); }

}  // namespace ktest
