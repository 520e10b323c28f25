// The file in which live transactions publish the names they take: followed
// when another process grows it, compacted without losing a live name, taken
// over from a compaction cut off half-way, and a call whose names cannot be
// published (a full disk) fails and leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include <files/Sys.h>
#include <ktm/Ktm.h>

#include "KtmTestUtil.h"
#include "Reservations.h"
#include "TempDir.h"

using namespace ktest;

namespace {

std::string StoreFolder() { return std::string(getenv("XDG_STATE_HOME")) + "/varnel"; }
std::string ReservedPath() { return StoreFolder() + "/reserved"; }

// Long names make many bytes of records with few calls.
std::string LongName(const std::string& prefix, int i) { return prefix + std::string(120, 'x') + std::to_string(i); }

DWORD TxCreate(const std::string& path, HANDLE tx) {
  HANDLE h = CreateFileTransactedW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr, tx, nullptr, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return 0;
}

DWORD PlainCreate(const std::string& path) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return 0;
}

long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The names the file holds for transactions of the given owner, or of anyone ("").
std::vector<std::string> Published(const std::string& owner = "") {
  std::vector<vktm::TakenName> taken;
  EXPECT_TRUE(vktm::ReadTakenNames(StoreFolder(), &taken));
  std::vector<std::string> out;
  for (const auto& t : taken)
    if (owner.empty() || t.owner == owner) out.push_back(t.path);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReservationFile, AProcessFollowsTheFileAnotherProcessGrew) {
  vtest::TempDir tmp;
  // This process maps the file at its first size.
  HANDLE mine = NewTransaction();
  ASSERT_EQ(TxCreate(tmp.sub("mine"), mine), 0u);
  long before = FileSize(ReservedPath());
  const long count = before / 100 + 100;  // more bytes of records than the file has now, whatever ran before
  Child holder = Spawn({"hold-many", tmp.path(), std::string(120, 'x'), std::to_string(count)});
  ASSERT_EQ(holder.ReadLine(), "ready");
  ASSERT_GT(FileSize(ReservedPath()), before) << "the other process grew the file";
  const std::string last = tmp.sub(std::string(120, 'x') + std::to_string(count - 1));
  EXPECT_EQ(PlainCreate(last), 6800u);
  EXPECT_EQ(TxCreate(last, mine), 6800u);
  EXPECT_EQ(TxCreate(tmp.sub("free"), mine), 0u);
  holder.Kill();
  holder.Wait();
  // Its owner gone, the name is free again.
  EXPECT_EQ(TxCreate(last, mine), 0u);
  EXPECT_TRUE(RollbackTransaction(mine));
  CloseHandle(mine);
}

// A plain create looks at its folder and (the file having grown in another
// process) at the file's size; when any such look fails (a passing error) the
// names another process holds must still count as taken, not as none at all.
TEST(ReservationFile, AFailedLookDuringAPlainCreateFreesNoName) {
  vtest::TempDir tmp;
  HANDLE mine = NewTransaction();  // this process maps the file at its first size
  ASSERT_EQ(TxCreate(tmp.sub("mine"), mine), 0u);
  long before = FileSize(ReservedPath());
  const long count = before / 100 + 100;  // more bytes of records than the file has now
  Child holder = Spawn({"hold-many", tmp.path(), std::string(120, 'x'), std::to_string(count)});
  ASSERT_EQ(holder.ReadLine(), "ready");
  ASSERT_GT(FileSize(ReservedPath()), before);
  const std::string last = tmp.sub(std::string(120, 'x') + std::to_string(count - 1));
  for (long n = 1;; ++n) {
    SCOPED_TRACE("stat call " + std::to_string(n) + " fails");
    vsys::ResetCounts();
    vsys::Arm(vsys::Call::Stat, n, EIO);
    DWORD e = PlainCreate(last);
    vsys::Disarm();
    EXPECT_NE(e, 0u) << "a name another process holds was created";
    if (e == 0 || vsys::Count(vsys::Call::Stat) < n) break;
  }
  EXPECT_EQ(PlainCreate(last), 6800u);
  holder.Kill();
  holder.Wait();
  EXPECT_TRUE(RollbackTransaction(mine));
  CloseHandle(mine);
}

// The same for the look at a folder that is to be removed: the new entries
// another process's transaction put in it keep it from going.
TEST(ReservationFile, AFailedLookDuringAPlainFolderRemovalFreesNoName) {
  vtest::TempDir tmp;
  ASSERT_EQ(mkdir(tmp.sub("d").c_str(), 0700), 0);
  Child holder = Spawn({"hold-many", tmp.sub("d"), "f", "1"});  // a new d/f0, in its transaction only
  ASSERT_EQ(holder.ReadLine(), "ready");
  vktm::InstallStoreGuard();
  Names(tmp.path());  // the store is open here
  for (long n = 1;; ++n) {
    SCOPED_TRACE("stat call " + std::to_string(n) + " fails");
    vsys::ResetCounts();
    vsys::Arm(vsys::Call::Stat, n, EIO);
    BOOL removed = RemoveDirectoryW(W(tmp.sub("d")).c_str());
    vsys::Disarm();
    EXPECT_FALSE(removed) << "a folder another process's transaction made a name in was removed";
    if (removed || vsys::Count(vsys::Call::Stat) < n) break;
  }
  holder.Kill();
  holder.Wait();
  EXPECT_TRUE(RemoveDirectoryW(W(tmp.sub("d")).c_str())) << GetLastError();
}

TEST(ReservationFile, CompactionKeepsOnlyWhatLiveTransactionsHold) {
  vtest::TempDir tmp;
  HANDLE keeper = NewTransaction();
  ASSERT_EQ(TxCreate(tmp.sub("keep"), keeper), 0u);
  // A process that took many names and died leaves records that hold nothing.
  const std::string prefix(120, 'x');
  Child holder = Spawn({"hold-many", tmp.path(), prefix, "6000"});
  ASSERT_EQ(holder.ReadLine(), "ready");
  holder.Kill();
  holder.Wait();
  ASSERT_GT(Published().size(), 6000u);
  HANDLE next = NewTransaction();  // begins under the exclusive lock: the file is compacted
  EXPECT_EQ(Published(), std::vector<std::string>{tmp.sub("keep")});
  // What was kept still holds, for another process too, and what was dropped is free.
  EXPECT_EQ(RunHelper({"try", "create", tmp.sub("keep")}), "6800\n");
  EXPECT_EQ(TxCreate(tmp.sub("keep"), next), 6800u);
  EXPECT_EQ(TxCreate(tmp.sub(prefix + "0"), next), 0u);
  // Records added after the compaction are found by others as before.
  EXPECT_EQ(RunHelper({"try", "create", tmp.sub(prefix + "0")}), "6800\n");
  EXPECT_TRUE(CommitTransaction(keeper));
  EXPECT_TRUE(RollbackTransaction(next));
  EXPECT_EQ(Disk(tmp.path()), (std::map<std::string, std::string>{{"keep", ""}}));
  CloseHandle(keeper);
  CloseHandle(next);
}

// What one process finds of the names in the file, its own appends and
// another's interleaved, and after the other emptied or compacted the file:
// each record is found once, none twice and none missed.
TEST(ReservationFile, EachRecordIsFoundOnceWhoeverAppendedIt) {
  struct Step {
    char who;  // 'a': the process that looks, 'b': another; 'E': b empties, 'C': b compacts keeping txn 2
    std::vector<const char*> names;
    int64_t txn;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::map<std::string, size_t> found;  // name -> holders a finds
  } cases[] = {
      {"its own records, one call after another", {{'a', {"n1"}, 1}, {'a', {"n2", "n3"}, 1}},
       {{"n1", 1}, {"n2", 1}, {"n3", 1}}},
      {"another's records between its own", {{'a', {"n1"}, 1}, {'b', {"m1", "n1"}, 2}, {'a', {"n2"}, 1}},
       {{"n1", 2}, {"m1", 1}, {"n2", 1}}},
      {"another's records after its own, before it looks", {{'a', {"n1"}, 1}, {'a', {"n2"}, 1}, {'b', {"m1"}, 2}},
       {{"n1", 1}, {"n2", 1}, {"m1", 1}}},
      {"its own after the file was emptied", {{'a', {"n1"}, 1}, {'E', {}, 0}, {'a', {"n2"}, 1}},
       {{"n1", 0}, {"n2", 1}}},
      {"its own after the file was compacted", {{'a', {"n1"}, 1}, {'b', {"m1"}, 2}, {'C', {}, 2}, {'a', {"n2"}, 1}},
       {{"n1", 0}, {"m1", 1}, {"n2", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir tmp;
    vktm::Reservations a, b;
    ASSERT_TRUE(a.Open(tmp.sub("reserved")));
    ASSERT_TRUE(b.Open(tmp.sub("reserved")));
    for (const Step& st : c.steps) {
      if (st.who == 'E') {
        ASSERT_TRUE(b.Empty());
      } else if (st.who == 'C') {
        ASSERT_TRUE(b.Compact([&](int64_t txn, const std::string&) { return txn == st.txn; }));
      } else {
        std::vector<vktm::Reservation> add;
        for (const char* n : st.names) add.push_back({st.txn, st.who == 'a' ? "1-aa" : "2-bb", "1:2", "/f", n});
        ASSERT_TRUE((st.who == 'a' ? a : b).Append(add));
      }
    }
    for (const auto& [name, holders] : c.found) EXPECT_EQ(a.Find("1:2", name).size(), holders) << name;
  }
}

// The header's words as the file keeps them: 8 bytes each, from the start.
enum Word { kEnd = 2, kPhase = 3, kScratchAt = 4, kScratchLen = 5 };

TEST(ReservationFile, ACompactionCutOffAfterItsCopyIsTakenOver) {
  vtest::TempDir tmp;
  Child holder = Spawn({"hold-many", tmp.path(), "held", "3"});
  ASSERT_EQ(holder.ReadLine(), "ready");
  // The file as a compaction leaves it when its process dies while moving the
  // copied records to the front: the copy marked, the front half overwritten.
  int fd = ::open(ReservedPath().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint64_t words[8];
  ASSERT_EQ(::pread(fd, words, sizeof words, 0), static_cast<ssize_t>(sizeof words));
  uint64_t end = words[kEnd];
  ASSERT_GT(end, 0u);
  std::string records(end, '\0');
  ASSERT_EQ(::pread(fd, records.data(), end, 64), static_cast<ssize_t>(end));
  ASSERT_EQ(::pwrite(fd, records.data(), end, static_cast<off_t>(64 + end)), static_cast<ssize_t>(end));
  std::string torn(end / 2, '\x5a');
  ASSERT_EQ(::pwrite(fd, torn.data(), torn.size(), 64), static_cast<ssize_t>(torn.size()));
  words[kScratchAt] = 64 + end;
  words[kScratchLen] = end;
  words[kPhase] = 1;
  ASSERT_EQ(::pwrite(fd, words, sizeof words, 0), static_cast<ssize_t>(sizeof words));
  ::close(fd);
  // A fresh process (which opens the store under the exclusive lock) and this
  // one (which has not opened it yet in this test's folder) both see every name.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::string n = tmp.sub("held" + std::to_string(i));
    EXPECT_EQ(RunHelper({"try", "create", n}), "6800\n");
    EXPECT_EQ(PlainCreate(n), 6800u);
  }
  EXPECT_EQ(Published().size(), 3u) << "the records are back at the front";
  holder.Kill();
  holder.Wait();
  EXPECT_EQ(PlainCreate(tmp.sub("held0")), 0u);
}

TEST(ReservationFile, ACallWhoseNamesCannotBePublishedLeavesNothing) {
  vtest::TempDir tmp;
  Touch(tmp.sub("m"), "m");
  HANDLE tx = NewTransaction();
  ASSERT_NE(tx, INVALID_HANDLE_VALUE);
  // With the disk full the file cannot grow: calls succeed while it has room.
  vsys::SimulateFullDisk(true);
  int made = 0;
  DWORD e = 0;
  const long most = FileSize(ReservedPath()) / 100 + 1000;  // more records than the file has room for
  while (made < most && (e = TxCreate(tmp.sub(LongName("f", made)), tx)) == 0) ++made;
  ASSERT_EQ(e, 6801u) << "after " << made << " creates";
  EXPECT_GT(made, 0);
  // A move takes two names in one call (more room than the create): neither may stay half taken.
  EXPECT_FALSE(MoveFileTransactedW(W(tmp.sub("m")).c_str(), W(tmp.sub(LongName("m", 0))).c_str(), nullptr, nullptr, 0, tx));
  EXPECT_EQ(GetLastError(), 6801u);
  vsys::SimulateFullDisk(false);
  auto names = Names(tmp.path(), tx);
  EXPECT_EQ(names.size(), static_cast<size_t>(made) + 1);
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "m"));
  EXPECT_FALSE(std::binary_search(names.begin(), names.end(), LongName("m", 0)));
  EXPECT_FALSE(std::binary_search(names.begin(), names.end(), LongName("f", made)));
  // Not reserved either: another process may take them.
  EXPECT_EQ(RunHelper({"txtry", "create", tmp.sub(LongName("f", made))}), "0\n");
  EXPECT_EQ(RunHelper({"txtry", "move", tmp.sub("m"), tmp.sub("m3")}), "0\n");
  EXPECT_EQ(RunHelper({"try", "create", tmp.sub(LongName("f", 0))}), "6800\n");
  // And the transaction goes on: the move works now, and commits.
  EXPECT_TRUE(MoveFileTransactedW(W(tmp.sub("m")).c_str(), W(tmp.sub(LongName("m", 0))).c_str(), nullptr, nullptr, 0, tx));
  EXPECT_TRUE(CommitTransaction(tx)) << GetLastError();
  CloseHandle(tx);
  auto disk = Disk(tmp.path());
  EXPECT_EQ(disk.size(), static_cast<size_t>(made) + 1);
  EXPECT_EQ(disk.count(LongName("m", 0)), 1u);
}

// A rollback while the store takes no writes (a full disk) still ends the
// transaction: once the disk has room its names are free again, here and (from
// this process's next call on) in other processes, not only when it ends.
TEST(ReservationFile, NamesOfATransactionRolledBackOnAFullDiskAreFreed) {
  struct Case {
    const char* name;
    bool closeOnly;  // ended by closing its last handle instead of RollbackTransaction
  };
  for (const Case& c : {Case{"rollback", false}, Case{"close", true}}) {
    SCOPED_TRACE(c.name);
    vtest::TempDir tmp;
    HANDLE tx = NewTransaction();
    ASSERT_NE(tx, INVALID_HANDLE_VALUE);
    ASSERT_EQ(TxCreate(tmp.sub("a"), tx), 0u);
    ASSERT_EQ(TxCreate(tmp.sub("b"), tx), 0u);
    vsys::SimulateFullDisk(true);
    if (!c.closeOnly) {
      EXPECT_TRUE(RollbackTransaction(tx)) << GetLastError();
    }
    CloseHandle(tx);
    vsys::SimulateFullDisk(false);
    EXPECT_EQ(PlainCreate(tmp.sub("b")), 0u);
    EXPECT_EQ(RunHelper({"try", "create", tmp.sub("a")}), "0\n") << "another process";
    HANDLE again = NewTransaction();
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(DeleteFileTransactedW(W(tmp.sub("a")).c_str(), again)) << GetLastError();
    CloseHandle(again);
  }
}

// A process killed at any instruction while it empties the file (as a Begin
// does when no transaction is live) must not leave it so that another process,
// which had indexed the records before, misses records added after: those are
// names live transactions hold. The emptying runs one instruction at a time
// under ptrace and is killed after each change of the header in turn.
TEST(ReservationFile, AnEmptyingKilledAtAnyInstructionHidesNoLaterRecord) {
  vtest::TempDir tmp;
  auto header = [](const std::string& path) {
    std::string h(64, '\0');
    int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t n = fd >= 0 ? ::pread(fd, h.data(), h.size(), 0) : -1;
    if (fd >= 0) ::close(fd);
    return n == static_cast<ssize_t>(h.size()) ? h : std::string();
  };
  auto records = [](const char* prefix, int count, int64_t txn) {
    std::vector<vktm::Reservation> out;
    for (int i = 0; i < count; ++i) out.push_back({txn, "owner" + std::to_string(txn), "1:2", "/d", prefix + std::to_string(i)});
    return out;
  };
  bool finished = false;
  for (int killAfter = 1; !finished; ++killAfter) {
    SCOPED_TRACE("killed after change " + std::to_string(killAfter) + " of the header");
    ASSERT_LT(killAfter, 20);
    const std::string path = tmp.sub("reserved" + std::to_string(killAfter));
    vktm::Reservations emptier, reader;
    ASSERT_TRUE(emptier.Open(path));
    ASSERT_TRUE(emptier.Append(records("old", 4, 1)));  // of a transaction that has ended
    ASSERT_TRUE(reader.Open(path));
    ASSERT_EQ(reader.Find("1:2", "old0").size(), 1u);  // indexed
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      raise(SIGSTOP);
      emptier.Empty();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    std::string last = header(path);
    for (int changes = 0; changes < killAfter;) {
      ASSERT_EQ(ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr), 0);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (!WIFSTOPPED(status)) {
        finished = true;  // emptied whole before that change
        break;
      }
      std::string now = header(path);
      if (now != last) ++changes;
      last = now;
    }
    if (!finished) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    // Another process's live transaction takes more names than the old records had.
    vktm::Reservations next;
    ASSERT_TRUE(next.Open(path));
    ASSERT_TRUE(next.Append(records("new", 8, 2)));
    for (int i = 0; i < 8; ++i) {
      auto found = reader.Find("1:2", "new" + std::to_string(i));
      EXPECT_TRUE(found.size() == 1 && found[0].txn == 2) << "new" << i << ": a name a live transaction holds is missed";
    }
  }
}

}  // namespace
