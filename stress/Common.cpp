// See Common.h. Judging is done with plain POSIX and SQLite, outside the
// platform under test, so a fault in it cannot hide itself.
#include "Common.h"

#include "../tests/ktm/LiveNames.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace vstress {
namespace {

std::string g_self;

void SnapInto(const std::string& dir, const std::string& rel, Snapshot* out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = dir + "/" + n, r = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      (*out)[r] = "<dir>";
      SnapInto(p, r, out);
    } else if (S_ISLNK(st.st_mode)) {
      char buf[PATH_MAX];
      ssize_t k = readlink(p.c_str(), buf, sizeof buf);
      (*out)[r] = "<link " + std::string(buf, k > 0 ? static_cast<size_t>(k) : 0) + ">";
    } else {
      (*out)[r] = ReadFile(p);
    }
  }
  closedir(d);
}

long Query(const char* sql) {
  const char* x = getenv("XDG_STATE_HOME");
  std::string path = std::string(x ? x : "") + "/varnel/txn.db";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  sqlite3* db = nullptr;
  long n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
      n = static_cast<long>(sqlite3_column_int64(q, 0));
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return n;
}

}  // namespace

std::string MakeSandbox(const char* tag) {
  const char* tmp = getenv("TMPDIR");
  std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnel-stress-" + tag + "-XXXXXX";
  if (!mkdtemp(t.data())) {
    perror("mkdtemp");
    exit(2);
  }
  for (const char* sub : {"/config", "/state", "/data", "/cache", "/runtime"}) mkdir((t + sub).c_str(), 0700);
  setenv("HOME", t.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (t + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (t + "/state").c_str(), 1);
  setenv("XDG_DATA_HOME", (t + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (t + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (t + "/runtime").c_str(), 1);
  return t;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
      closedir(d);
      for (const auto& n : names) RemoveTree(path + "/" + n);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void WriteFile(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (!content.empty() && write(fd, content.data(), content.size()) < 0) {
  }
  close(fd);
}

std::string ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<unreadable>";
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

Snapshot Snap(const std::string& dir) {
  Snapshot s;
  SnapInto(dir, "", &s);
  return s;
}

std::string Describe(const Snapshot& s, size_t most) {
  std::string out = "{";
  size_t i = 0;
  for (const auto& e : s) {
    if (i++ == most) {
      out += " ...";
      break;
    }
    out += " " + e.first + (e.second.empty() ? "" : "=" + e.second.substr(0, 12));
  }
  return out + " } (" + std::to_string(s.size()) + " entries)";
}

std::string Diff(const Snapshot& want, const Snapshot& got) {
  std::string missing, extra, changed;
  int n = 0;
  for (const auto& e : want) {
    auto it = got.find(e.first);
    if (it == got.end()) { if (n++ < 6) missing += " " + e.first; }
    else if (it->second != e.second) { if (n++ < 6) changed += " " + e.first; }
  }
  for (const auto& e : got)
    if (!want.count(e.first) && n++ < 6) extra += " " + e.first;
  std::string out;
  if (!missing.empty()) out += "missing:" + missing + ";";
  if (!extra.empty()) out += " unexpected:" + extra + ";";
  if (!changed.empty()) out += " changed:" + changed + ";";
  return out;
}

void SetSelfPath(const char* argv0) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  g_self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : argv0;
}
const std::string& SelfPath() { return g_self; }

pid_t StartSelf(const std::vector<std::string>& args, int* outFd, const std::vector<std::string>& env) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    for (const auto& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(g_self.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(g_self.c_str(), argv.data());
    _exit(127);
  }
  close(p[1]);
  *outFd = p[0];
  return pid;
}

Child RunSelf(const std::vector<std::string>& args, const std::vector<std::string>& env, int timeoutSec) {
  Child c;
  int fd;
  pid_t pid = StartSelf(args, &fd, env);
  if (pid < 0) return c;
  time_t deadline = time(nullptr) + timeoutSec;
  char buf[4096];
  for (;;) {
    struct pollfd pf = {fd, POLLIN, 0};
    int left = static_cast<int>(deadline - time(nullptr));
    if (left <= 0) {
      c.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    int r = poll(&pf, 1, left * 1000);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    c.out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  waitpid(pid, &c.status, 0);
  return c;
}

bool KilledBySigkill(const Child& c) { return WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGKILL; }
bool ExitedZero(const Child& c) { return WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0; }

long LiveTransactions() { return Query("SELECT count(*) FROM txn WHERE state IN (0, 1, 2)"); }
long LiveRows() { return ktest::LiveStoreRows(); }

void Tally::Fail(const std::string& detail) {
  ++total_;
  if (details_.size() < 10) details_.push_back(detail);
}

bool Tally::Report() const {
  printf("stress %s %d/%d\n", name_, passed_, total_);
  for (const auto& d : details_) printf("  FAIL %s\n", d.c_str());
  if (total_ - passed_ > static_cast<int>(details_.size()))
    printf("  ... and %d more failures\n", total_ - passed_ - static_cast<int>(details_.size()));
  fflush(stdout);
  return passed_ == total_;
}

}  // namespace vstress
