// A child process for the transaction tests: one command per run, results on
// standard output, so tests can watch the store from another process.
#include <ctype.h>
#include <fcntl.h>
#include <signal.h>
#include <fileapi.h>
#include <ktmw32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winbase.h>

#include <set>
#include <string>
#include <vector>

#include <files/PathMap.h>
#include <files/Sys.h>
#include <ktm/Ktm.h>

namespace {

std::u16string W(const std::string& p) { return vfiles::PathFromPosix(p); }

std::vector<std::string> List(const std::string& dir, HANDLE tx) {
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
  return out;
}

DWORD Try(const std::vector<std::string>& a, HANDLE tx) {
  const std::string& op = a[0];
  std::u16string p = W(a[1]);
  BOOL ok = FALSE;
  if (op == "create") {
    HANDLE h = tx ? CreateFileTransactedW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                          nullptr, tx, nullptr, nullptr)
                  : CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return 0;
  }
  if (op == "open") {
    // open PATH ACCESS DISPOSITION (numbers, as CreateFileW takes them): a plain open, closed at once.
    HANDLE h = CreateFileW(p.c_str(), static_cast<DWORD>(strtoul(a[2].c_str(), nullptr, 0)), 0, nullptr,
                           static_cast<DWORD>(strtoul(a[3].c_str(), nullptr, 0)), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return 0;
  }
  if (op == "move") {
    std::u16string q = W(a[2]);
    ok = tx ? MoveFileTransactedW(p.c_str(), q.c_str(), nullptr, nullptr, 0, tx)
            : MoveFileWithProgressW(p.c_str(), q.c_str(), nullptr, nullptr, 0);
  } else if (op == "delete") {
    ok = tx ? DeleteFileTransactedW(p.c_str(), tx) : DeleteFileW(p.c_str());
  } else if (op == "mkdir") {
    ok = tx ? CreateDirectoryTransactedW(nullptr, p.c_str(), nullptr, tx) : CreateDirectoryW(p.c_str(), nullptr);
  } else if (op == "rmdir") {
    ok = tx ? RemoveDirectoryTransactedW(p.c_str(), tx) : RemoveDirectoryW(p.c_str());
  }
  return ok ? 0 : GetLastError();
}

// A word of a step with %XX (two hex digits) standing for a byte: names with
// spaces, newlines or any other byte.
std::string Unescape(const std::string& w) {
  std::string out;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == '%' && i + 2 < w.size() && isxdigit(static_cast<unsigned char>(w[i + 1])) &&
        isxdigit(static_cast<unsigned char>(w[i + 2]))) {
      out.push_back(static_cast<char>(strtol(w.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(w[i]);
    }
  }
  return out;
}

// Runs the steps of commit-steps ("d a", "c a", "m a b", "k a", "r a"; names unescaped) in tx;
// the step that failed, or nullptr.
const char* Steps(const std::string& d, char** steps, int n, HANDLE tx) {
  static const char* const kOps[][2] = {{"d", "delete"}, {"c", "create"}, {"m", "move"}, {"k", "mkdir"}, {"r", "rmdir"}};
  for (int i = 0; i < n; ++i) {
    std::string step = steps[i];
    std::vector<std::string> words;
    size_t at = 0;
    while (at <= step.size()) {
      size_t sp = step.find(' ', at);
      if (sp == std::string::npos) sp = step.size();
      words.push_back(step.substr(at, sp - at));
      at = sp + 1;
    }
    std::vector<std::string> call;
    for (const auto& op : kOps)
      if (words[0] == op[0]) call.push_back(op[1]);
    for (size_t w = 1; w < words.size(); ++w) call.push_back(d + "/" + Unescape(words[w]));
    if (call.size() < 2 || Try(call, tx)) return steps[i];
  }
  return nullptr;
}

void Touch(const std::string& p, const std::string& content) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    if (::write(fd, content.data(), content.size()) < 0) {}
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  vktm::InstallStoreGuard();
  if (argc < 2) return 2;
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "list" || cmd == "txlist") {
    HANDLE tx = cmd == "txlist" ? CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr) : nullptr;
    for (const auto& n : List(args[0], tx)) printf("%s\n", n.c_str());
    if (tx) CloseHandle(tx);
    return 0;
  }
  if (cmd == "list-or-error") {
    // "ok" and the names, or "error" and why the search failed.
    WIN32_FIND_DATAW fd;
    std::u16string pattern = W(args[0]) + u"\\*.*";
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
      printf("error %u\n", static_cast<unsigned>(GetLastError()));
      return 0;
    }
    FindClose(h);
    printf("ok\n");
    for (const auto& n : List(args[0], nullptr)) printf("%s\n", n.c_str());
    return 0;
  }
  if (cmd == "commit-on-signal") {
    // The steps of commit-steps in one transaction, then "ready"; each SIGUSR1
    // tries the commit once ("committed 1", or "committed 0 <error>") until one succeeds.
    // KTM_HELPER_TIMEOUT_MS: the transaction's timeout (none by default).
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    const char* timeout = getenv("KTM_HELPER_TIMEOUT_MS");
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, timeout ? static_cast<DWORD>(atol(timeout)) : 0, nullptr);
    if (tx == INVALID_HANDLE_VALUE || Steps(args[0], argv + 3, argc - 3, tx)) {
      printf("setup failed\n");
      return 1;
    }
    printf("ready\n");
    fflush(stdout);
    for (;;) {
      int sig;
      sigwait(&usr1, &sig);
      BOOL ok = CommitTransaction(tx);
      if (ok) printf("committed 1\n");
      else printf("committed 0 %u\n", static_cast<unsigned>(GetLastError()));
      if (!ok && timeout) {
        // A transaction past its time: its calls must fail as cleanly as its commit.
        printf("then %u\n", Steps(args[0], argv + 3, argc - 3, tx) ? static_cast<unsigned>(GetLastError()) : 0u);
        fflush(stdout);
        return 0;
      }
      fflush(stdout);
      if (ok) return 0;
    }
  }
  if (cmd == "try" || cmd == "txtry") {
    HANDLE tx = cmd == "txtry" ? CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr) : nullptr;
    printf("%u\n", static_cast<unsigned>(Try(args, tx)));
    if (tx) CloseHandle(tx);
    return 0;
  }
  if (cmd == "transaction-syncs" && args.size() == 4) {
    // dir creates renames deletes: renames and deletes take f0, f1, ... (made by the caller)
    // in that order. The store is opened first, by a transaction rolled back, so
    // only the whole transaction that follows is counted.
    HANDLE warm = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    if (warm == INVALID_HANDLE_VALUE) return printf("error %u\n", static_cast<unsigned>(GetLastError())), 0;
    CloseHandle(warm);
    const std::string& dir = args[0];
    int creates = atoi(args[1].c_str()), renames = atoi(args[2].c_str()), deletes = atoi(args[3].c_str());
    vsys::ResetCounts();
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    bool ok = tx != INVALID_HANDLE_VALUE;
    for (int i = 0; ok && i < creates; ++i) ok = Try({"create", dir + "/new" + std::to_string(i)}, tx) == 0;
    for (int i = 0; ok && i < renames; ++i) {
      std::string f = dir + "/f" + std::to_string(i);
      ok = Try({"move", f, f + "a"}, tx) == 0;
    }
    for (int i = renames; ok && i < renames + deletes; ++i) ok = Try({"delete", dir + "/f" + std::to_string(i)}, tx) == 0;
    ok = ok && CommitTransaction(tx);
    printf("%s %ld\n", ok ? "ok" : "error", vsys::Count(vsys::Call::Sync));
    return 0;
  }
  if (cmd == "create-transaction-syncs") {
    vsys::ResetCounts();
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    printf("%s %ld\n", tx == INVALID_HANDLE_VALUE ? "error" : "ok", vsys::Count(vsys::Call::Sync));
    return 0;
  }
  if (cmd == "create-transaction") {
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    if (tx == INVALID_HANDLE_VALUE) printf("error %u\n", static_cast<unsigned>(GetLastError()));
    else printf("ok\n");
    return 0;
  }
  if (cmd == "hold") {
    // An open transaction with one change of each kind, then wait to be killed.
    const std::string& d = args[0];
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    std::vector<std::string> t1 = {"create", d + "/new"}, t2 = {"move", d + "/a", d + "/a2"}, t3 = {"delete", d + "/b"};
    DWORD e = Try(t1, tx) | Try(t2, tx) | Try(t3, tx);
    printf("%s\n", e ? "failed" : "ready");
    fflush(stdout);
    for (;;) pause();
  }
  if (cmd == "hold-write") {
    // A plain handle of PATH opened with ACCESS (a number) and SHARE (0 when not
    // given) for OPEN_EXISTING, "ready" once TEXT (when not empty) is written
    // through it; then it waits to be killed.
    DWORD share = args.size() > 3 ? static_cast<DWORD>(strtoul(args[3].c_str(), nullptr, 0)) : 0;
    HANDLE h = CreateFileW(W(args[0]).c_str(), static_cast<DWORD>(strtoul(args[1].c_str(), nullptr, 0)), share, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD n = 0;
    bool ok = h != INVALID_HANDLE_VALUE &&
              (args[2].empty() || WriteFile(h, args[2].data(), static_cast<DWORD>(args[2].size()), &n, nullptr));
    printf("%s\n", ok ? "ready" : "failed");
    fflush(stdout);
    for (;;) pause();
  }
  if (cmd == "hold-many") {
    // An open transaction creating dir/<prefix><i> for i < n, then wait to be killed.
    const std::string& d = args[0];
    int n = atoi(args[2].c_str());
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    DWORD e = 0;
    for (int i = 0; i < n && !e; ++i) e = Try({"create", d + "/" + args[1] + std::to_string(i)}, tx);
    printf("%s\n", e ? "failed" : "ready");
    fflush(stdout);
    for (;;) pause();
  }
  if (cmd == "fork-hold") {
    // Two open transactions holding dir/a and dir/b, then a forked child that
    // outlives this process without ever touching the store.
    const std::string& d = args[0];
    HANDLE t1 = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    HANDLE t2 = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    DWORD e = Try({"delete", d + "/a"}, t1) | Try({"delete", d + "/b"}, t2);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      for (;;) pause();
    }
    printf("%s %d\n", e ? "failed" : "ready", static_cast<int>(child));
    fflush(stdout);
    for (;;) pause();
  }
  if (cmd == "commit-plan") {
    // The crash sweep's transaction: renames, creations and deletions, over two
    // folders; or the steps given after the folder, as commit-steps takes them.
    const std::string& d = args[0];
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    DWORD e = 0;
    if (args.size() > 1) {
      e = Steps(d, argv + 3, argc - 3, tx) ? 1 : 0;
    } else {
      for (int i = 0; i < 4; ++i) e |= Try({"move", d + "/r" + std::to_string(i), d + "/r" + std::to_string(i) + "x"}, tx);
      for (int i = 0; i < 2; ++i) e |= Try({"create", d + "/n" + std::to_string(i)}, tx);
      for (int i = 0; i < 2; ++i) e |= Try({"delete", d + "/d" + std::to_string(i)}, tx);
      e |= Try({"mkdir", d + "/newdir"}, tx);
      e |= Try({"move", d + "/s", d + "/s2"}, tx);      // a folder with a file in it
      e |= Try({"move", d + "/m0", d + "/o/m0"}, tx);   // into another folder
    }
    if (e) {
      printf("setup failed\n");
      return 1;
    }
    const char* killAt = getenv("VARNEL_KILL_AT");
    vsys::ResetCounts();
    vsys::Call kind = vsys::Call::Any;
    if (const char* k = getenv("VARNEL_KILL_KIND")) vsys::ParseCall(k, &kind);
    if (killAt) vsys::Arm(kind, atol(killAt), 0);
    BOOL ok = CommitTransaction(tx);
    printf("committed %d calls %ld\n", ok ? 1 : 0, vsys::Count(vsys::Call::Any));
    return 0;
  }
  if (cmd == "commit-steps") {
    // One transaction of the steps given after the folder ("d a", "c a", "m a b",
    // "k a", "r a": delete, create, move, make and remove a folder), then its
    // commit, armed after the steps as commit-plan is (VARNEL_FAIL_ERRNO: the
    // call fails with that errno instead, and the process then ends).
    const std::string& d = args[0];
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    static const char* const kOps[][2] = {{"d", "delete"}, {"c", "create"}, {"m", "move"}, {"k", "mkdir"}, {"r", "rmdir"}};
    for (size_t i = 1; i < args.size(); ++i) {
      std::vector<std::string> words;
      size_t at = 0;
      while (at <= args[i].size()) {
        size_t sp = args[i].find(' ', at);
        if (sp == std::string::npos) sp = args[i].size();
        words.push_back(args[i].substr(at, sp - at));
        at = sp + 1;
      }
      std::vector<std::string> call;
      for (const auto& op : kOps)
        if (words[0] == op[0]) call.push_back(op[1]);
      for (size_t w = 1; w < words.size(); ++w) call.push_back(d + "/" + Unescape(words[w]));
      if (call.size() < 2 || Try(call, tx)) {
        printf("setup failed at %s\n", args[i].c_str());
        return 1;
      }
    }
    vsys::Call kind = vsys::Call::Any;
    if (const char* k = getenv("VARNEL_KILL_KIND")) vsys::ParseCall(k, &kind);
    int err = getenv("VARNEL_FAIL_ERRNO") ? atoi(getenv("VARNEL_FAIL_ERRNO")) : 0;
    if (const char* at = getenv("VARNEL_KILL_AT")) vsys::Arm(kind, atol(at), err);
    // KTM_HELPER_SAVE="KIND N NAME": just before that call an outsider saves
    // "theirs" over dir/NAME by rename, as an editor does.
    if (const char* save = getenv("KTM_HELPER_SAVE")) {
      char k[16], name[256];
      long nth = 0;
      vsys::Call at = vsys::Call::Any;
      if (sscanf(save, "%15s %ld %255s", k, &nth, name) == 3 && vsys::ParseCall(k, &at)) {
        static std::string target;
        target = d + "/" + name;
        vsys::ArmAction(at, nth, [] {
          Touch(target + ".saving", "theirs\n");
          if (::rename((target + ".saving").c_str(), target.c_str()) != 0) perror("save");
        });
      }
    }
    printf("committed %d\n", CommitTransaction(tx) ? 1 : 0);
    return 0;
  }
  if (cmd == "commit-rmdir") {
    // Removes the empty folder dir/dd and deletes dir/f in one transaction.
    const std::string& d = args[0];
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    if (Try({"rmdir", d + "/dd"}, tx) | Try({"delete", d + "/f"}, tx)) {
      printf("setup failed\n");
      return 1;
    }
    vsys::Call kind = vsys::Call::Any;
    if (const char* k = getenv("VARNEL_KILL_KIND")) vsys::ParseCall(k, &kind);
    if (const char* at = getenv("VARNEL_KILL_AT")) vsys::Arm(kind, atol(at), 0);
    printf("committed %d\n", CommitTransaction(tx) ? 1 : 0);
    return 0;
  }
  if (cmd == "list-loop") {
    // Lists until the stop file exists; a listing must show one generation only.
    const std::string& d = args[0];
    long listings = 0, mixed = 0, wrongCount = 0, timedOut = 0;
    size_t expect = static_cast<size_t>(atol(args[2].c_str()));
    struct stat st;
    do {
      auto names = List(d, nullptr);
      // Beside a commit of this folder that outlasts a reader's bound (a slow
      // machine), the listing is refused: never torn, so nothing to judge.
      if (names.empty() && GetLastError() == ERROR_TIMEOUT && listings > 0) {
        ++timedOut;
        continue;
      }
      std::set<std::string> gens;
      for (const auto& n : names) gens.insert(n.substr(n.find('-') + 1));
      if (gens.size() != 1) ++mixed;
      if (names.size() != expect) ++wrongCount;
      if (listings++ == 0) {
        printf("started\n");
        fflush(stdout);
      }
    } while (::stat(args[1].c_str(), &st) != 0);
    printf("listings %ld mixed %ld wrongcount %ld timedout %ld\n", listings, mixed, wrongCount, timedOut);
    return 0;
  }
  if (cmd == "churn") {
    // Rounds of transactions and plain changes on this worker's own names, each
    // transaction also trying the shared name hot-<round>; prints what failed.
    const std::string& d = args[0];
    const std::string& me = args[1];
    int rounds = atoi(args[2].c_str());
    long failures = 0, conflicts = 0;
    for (int r = 0; r < rounds; ++r) {
      std::string n = d + "/" + me + "-" + std::to_string(r);
      HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
      failures += Try({"create", n}, tx) != 0;
      failures += Try({"move", n, n + "m"}, tx) != 0;
      DWORD hot = Try({"create", d + "/hot-" + std::to_string(r)}, tx);
      if (hot == 6800) ++conflicts;
      else failures += hot != 0;
      failures += !CommitTransaction(tx) && GetLastError() != 6800;
      CloseHandle(tx);
      failures += Try({"create", n + "p"}, nullptr) != 0;
      failures += Try({"delete", n + "p"}, nullptr) != 0;
      failures += List(d, nullptr).empty() && GetLastError() != ERROR_TIMEOUT;  // a refusal past the bound is no failure
    }
    printf("failures %ld conflicts %ld\n", failures, conflicts);
    return 0;
  }
  if (cmd == "touch") {
    Touch(args[0], args.size() > 1 ? args[1] : "");
    return 0;
  }
  return 2;
}
