// Outsider cases: temporary names and set-aside entries that outlive the store.
// The commit runs in a forked child, killed half-way where a case needs it, so
// the case's own process is the next one to use the store, as a copy of
// Varnel started afterwards would be.
#include "../Outsiders.h"

#include <fcntl.h>
#include <signal.h>
#include <fileapi.h>
#include <ktmw32.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winbase.h>

#include <files/PathMap.h>
#include <files/Sys.h>
#include <ktm/Ktm.h>

#include "../Common.h"

namespace vstress {
namespace {

constexpr int kRenames = 400;

std::u16string W(const std::string& p) { return vfiles::PathFromPosix(p); }

std::string StoreFolder() { return std::string(getenv("XDG_STATE_HOME")) + "/varnel"; }

// Names the plain listing shows, "." and ".." left out.
std::vector<std::string> Listed(const std::string& dir) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW((W(dir) + u"\\*").c_str(), FindExInfoStandard, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::string n;
    vfiles::MapName(fd.cFileName, &n);
    if (n != "." && n != "..") out.push_back(n);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

// In a forked child: a transaction of `renames` renames f<i> -> g<i>; commit
// (killed at its killAt-th rename, 0: not killed) or, when !commit, the
// child is killed with the transaction still open. The child's exit status.
int RenameInChild(const std::string& work, int renames, bool commit, long killAt) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    for (int i = 0; i < renames; ++i) {
      std::string n = std::to_string(i);
      if (!MoveFileTransactedW(W(work + "/f" + n).c_str(), W(work + "/g" + n).c_str(), nullptr, nullptr, 0, tx)) _exit(2);
    }
    if (!commit) kill(getpid(), SIGKILL);
    if (killAt) vsys::Arm(vsys::Call::Rename, killAt, 0);
    _exit(CommitTransaction(tx) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

Snapshot Files(int n, char prefix) {
  Snapshot s;
  for (int i = 0; i < n; ++i) s[prefix + std::to_string(i)] = "c" + std::to_string(i);
  return s;
}

// got is what is on disk in work: as wanted, and no temporary name listed.
bool Check(const Snapshot& want, const Snapshot& got, const std::string& work, std::string& why) {
  if (got != want) {
    why = Diff(want, got);
    return false;
  }
  for (const auto& n : Listed(work))
    if (n.rfind(".varnel-txn-", 0) == 0) {
      why = "the listing shows " + n;
      return false;
    }
  return true;
}

// How the store is damaged after the commit was cut off.
enum class Loss { None, Wal, Truncated, Folder };

void Damage(Loss l) {
  std::string s = StoreFolder();
  if (l == Loss::Folder) RemoveTree(s);
  if (l == Loss::Truncated && truncate((s + "/txn.db").c_str(), 0) != 0) return;
  if (l == Loss::Wal || l == Loss::Truncated) {
    unlink((s + "/txn.db-wal").c_str());
    unlink((s + "/txn.db-shm").c_str());
  }
}

// A commit of many renames killed half-way through placing them (each goes to
// its free new name in one rename; or, for the rollback twin, its owner killed
// with the transaction open), then the store damaged: the next listing leaves
// every file under a name of its own, the whole commit done where the store
// kept its plan, none of it where it did not.
template <Loss loss, bool commit>
bool StoreLost(const std::string& work, std::string& why) {
  for (const auto& f : Files(kRenames, 'f')) WriteFile(work + "/" + f.first, f.second);
  int status = RenameInChild(work, kRenames, commit, kRenames / 2);
  if (!WIFSIGNALED(status)) {
    why = "the child was not killed (status " + std::to_string(status) + ")";
    return false;
  }
  Damage(loss);
  vktm::InstallStoreGuard();
  Listed(work);
  return Check(Files(kRenames, commit && loss == Loss::None ? 'g' : 'f'), Snap(work), work, why);
}

// Links and files planted under every name the commits of a fresh store once
// chose (small numbers): the commit is not blocked and leaves them be.
template <bool commit>
bool PlantedNames(const std::string& work, std::string& why) {
  std::string victim = work + ".victim";
  WriteFile(victim, "victim");
  Snapshot want = Files(20, commit ? 'g' : 'f');
  for (const auto& f : Files(20, 'f')) WriteFile(work + "/" + f.first, f.second);
  for (int txn = 1; txn <= 3; ++txn)
    for (int row = 1; row <= 45; ++row)
      for (char kind : {'h', 'n'}) {
        std::string n = ".varnel-txn-" + std::to_string(txn) + "-" + std::to_string(row) + "-" + kind;
        if (row % 2 == 0) {
          WriteFile(work + "/" + n, "theirs");
          want[n] = "theirs";
        } else if (symlink(victim.c_str(), (work + "/" + n).c_str()) == 0) {
          want[n] = "<link " + victim + ">";
        }
      }
  vktm::InstallStoreGuard();
  HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
  for (int i = 0; i < 20; ++i) {
    std::string n = std::to_string(i);
    if (!MoveFileTransactedW(W(work + "/f" + n).c_str(), W(work + "/g" + n).c_str(), nullptr, nullptr, 0, tx)) {
      why = "a rename in the transaction failed";
      return false;
    }
  }
  BOOL ok = commit ? CommitTransaction(tx) : RollbackTransaction(tx);
  DWORD err = GetLastError();
  CloseHandle(tx);
  if (!ok) {
    why = std::string(commit ? "commit" : "rollback") + " failed with " + std::to_string(err);
    return false;
  }
  if (ReadFile(victim) != "victim") {
    why = "the planted link was followed";
    return false;
  }
  Snapshot got = Snap(work);
  if (got != want) {
    why = Diff(want, got);
    return false;
  }
  return true;
}

// The store lost and, meanwhile, an outsider's new file under the name of one
// that was set aside: theirs stays, the set-aside one keeps its contents under
// its temporary name, and no listing shows that name.
template <bool commit>
bool NameTaken(const std::string& work, std::string& why) {
  for (const auto& f : Files(40, 'f')) WriteFile(work + "/" + f.first, f.second);
  int status = RenameInChild(work, 40, commit, 20);
  if (!WIFSIGNALED(status)) {
    why = "the child was not killed";
    return false;
  }
  Damage(Loss::Folder);
  WriteFile(work + "/f3", "theirs");
  vktm::InstallStoreGuard();
  Listed(work);
  Snapshot got = Snap(work);
  Snapshot want = Files(40, 'f');
  want["f3"] = "theirs";
  bool keptOwn = !commit;  // a transaction never committed set nothing aside
  for (auto it = got.begin(); it != got.end();) {
    if (it->first.rfind(".varnel-txn-", 0) == 0 && it->second == "c3") {
      keptOwn = true;
      it = got.erase(it);
    } else if (it->first.rfind(".varnel-txn-", 0) == 0 && it->first.find("-j") != std::string::npos) {
      it = got.erase(it);  // the journal that names it
    } else {
      ++it;
    }
  }
  if (!keptOwn) {
    why = "f3's own contents are gone";
    return false;
  }
  return Check(want, got, work, why);
}

}  // namespace

void AddSetAsideCases(std::vector<OutsiderCase>& out) {
  out.push_back({"planted_temp_names/commit", PlantedNames<true>});
  out.push_back({"planted_temp_names/rollback", PlantedNames<false>});
  out.push_back({"store_cut_off/commit", StoreLost<Loss::None, true>});
  out.push_back({"store_cut_off/rollback", StoreLost<Loss::None, false>});
  out.push_back({"store_lost_wal/commit", StoreLost<Loss::Wal, true>});
  out.push_back({"store_lost_wal/rollback", StoreLost<Loss::Wal, false>});
  out.push_back({"store_lost_db_truncated/commit", StoreLost<Loss::Truncated, true>});
  out.push_back({"store_lost_db_truncated/rollback", StoreLost<Loss::Truncated, false>});
  out.push_back({"store_lost_folder/commit", StoreLost<Loss::Folder, true>});
  out.push_back({"store_lost_folder/rollback", StoreLost<Loss::Folder, false>});
  out.push_back({"set_aside_name_taken/commit", NameTaken<true>});
  out.push_back({"set_aside_name_taken/rollback", NameTaken<false>});
}

}  // namespace vstress
