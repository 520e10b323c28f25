// Transactions: listing through a transaction with 1,000 pending changes,
// 1,000 transacted creates, renames or deletes with a durable commit, one
// small transaction, the fsync-class calls of a commit and of a whole
// transaction, and a rollback of 1,000 changes (the making of them also beside
// another live transaction); each beside its plain baseline.
// Every iteration's leftovers are removed and synced outside the timed region.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include <files/Sys.h>

#include "BenchMain.h"
#include "Folders.h"
#include "Sandbox.h"
#include "WinPath.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kListed = 10000;
constexpr int kChanges = 1000;

// What failed, with the last error, for SkipWithError.
std::string Failed(const char* what) { return std::string(what) + " failed, error " + std::to_string(GetLastError()); }

HANDLE NewTransaction() { return CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr); }

// A new empty file as the program creates one: opened for reading, created when absent.
bool TxCreate(const std::u16string& path, HANDLE tx) {
  HANDLE h = CreateFileTransactedW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr, tx, nullptr, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// Lists pattern through tx (plain when tx is null); the number of entries or -1.
long List(const std::u16string& pattern, HANDLE tx) {
  WIN32_FIND_DATAW data;
  HANDLE h = tx ? FindFirstFileTransactedW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch,
                                           nullptr, 0, tx)
                : FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return -1;
  std::vector<std::u16string> names;
  do names.emplace_back(data.cFileName);
  while (FindNextFileW(h, &data));
  FindClose(h);
  benchmark::DoNotOptimize(names.data());
  return static_cast<long>(names.size());
}

// The 10,000-entry folder with one transaction holding 1,000 pending changes:
// 500 creates, 250 renames and 250 deletes. Each listing benchmark opens it
// and rolls it back at its end, so no other benchmark runs beside it.
class PendingTransaction {
 public:
  PendingTransaction() {
    const std::u16string dir = vbench::Wide(vbench::DemoSubFolder(kListed)) + u"\\";
    tx_ = NewTransaction();
    bool ok = tx_ != INVALID_HANDLE_VALUE;
    for (int i = 0; i < 500; ++i) ok = ok && TxCreate(dir + vbench::Wide("New" + vbench::FileName(i)), tx_);
    for (int i = 0; i < 250; ++i) {
      std::u16string from = dir + vbench::Wide(vbench::FileName(i));
      ok = ok && MoveFileTransactedW(from.c_str(), (from + u"a").c_str(), nullptr, nullptr, 0, tx_);
    }
    for (int i = 250; i < 500; ++i)
      ok = ok && DeleteFileTransactedW((dir + vbench::Wide(vbench::FileName(i))).c_str(), tx_);
    if (!ok) error_ = Failed("setting up 1,000 pending changes");
  }
  ~PendingTransaction() {
    if (tx_ == INVALID_HANDLE_VALUE) return;
    RollbackTransaction(tx_);
    CloseHandle(tx_);
  }
  HANDLE handle() const { return tx_; }
  const std::string& error() const { return error_; }

 private:
  HANDLE tx_ = INVALID_HANDLE_VALUE;
  std::string error_;
};

std::u16string Pattern() { return vbench::Wide(vbench::DemoSubFolder(kListed)) + u"\\*.*"; }

void BM_TxnListPlain(benchmark::State& state) {
  const std::u16string pattern = Pattern();
  PendingTransaction pending;
  if (!pending.error().empty()) return state.SkipWithError(pending.error().c_str());
  for (auto _ : state)
    if (List(pattern, nullptr) != kListed + 2) state.SkipWithError("plain listing: wrong count");
}

void BM_TxnListTransacted(benchmark::State& state) {
  const std::u16string pattern = Pattern();
  PendingTransaction pending;
  if (!pending.error().empty()) return state.SkipWithError(pending.error().c_str());
  for (auto _ : state)
    if (List(pattern, pending.handle()) != kListed + 500 - 250 + 2) state.SkipWithError("transacted listing: wrong count");
}

std::vector<std::u16string> Paths(const std::string& dir, int n) {
  std::vector<std::u16string> v;
  for (int i = 0; i < n; ++i) v.push_back(vbench::Wide(dir + "/" + vbench::FileName(i)));
  return v;
}

// 1,000 transacted creates and a durable commit, in a fresh folder each time.
void BM_TxnCreateCommit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = vbench::FreshFolder("commit");
    auto paths = Paths(dir, kChanges);
    state.ResumeTiming();
    HANDLE tx = NewTransaction();
    bool ok = tx != INVALID_HANDLE_VALUE;
    for (const auto& p : paths) ok = ok && TxCreate(p, tx);
    ok = ok && CommitTransaction(tx);
    if (tx != INVALID_HANDLE_VALUE) CloseHandle(tx);
    state.PauseTiming();
    vbench::RemoveTreeSynced(dir);
    if (!ok) {
      state.SkipWithError(Failed("transacted create or commit").c_str());
      break;
    }
    state.ResumeTiming();
  }
}

// The baseline: 1,000 plain creates and one fsync of the directory.
void BM_PlainCreateSync(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 0; i < kChanges; ++i) names.push_back(vbench::FileName(i));
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = vbench::FreshFolder("plain");
    state.ResumeTiming();
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    for (const auto& n : names) {
      int fd = openat(dfd, n.c_str(), O_CREAT | O_RDONLY, 0644);
      if (fd >= 0) close(fd);
    }
    fsync(dfd);
    close(dfd);
    state.PauseTiming();
    vbench::RemoveTreeSynced(dir);
    state.ResumeTiming();
  }
}

// The renamed name of FileName(i): same length, so both sides do alike.
std::string RenamedName(int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "Moved%04d", i);
  return buf;
}

// One round over a folder of 1,000 existing files (made and synced before the
// clock runs): the transacted side renames or deletes each and commits.
enum class Change { Rename, Delete };

bool TxChange(const std::string& dir, int i, Change c, HANDLE tx) {
  const std::u16string from = vbench::Wide(dir + "/" + vbench::FileName(i));
  if (c == Change::Delete) return DeleteFileTransactedW(from.c_str(), tx);
  const std::u16string to = vbench::Wide(dir + "/" + RenamedName(i));
  return MoveFileTransactedW(from.c_str(), to.c_str(), nullptr, nullptr, 0, tx);
}

void TxnChangeCommit(benchmark::State& state, Change c) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = vbench::FilledFolder("changes", kChanges);
    state.ResumeTiming();
    HANDLE tx = NewTransaction();
    bool ok = tx != INVALID_HANDLE_VALUE;
    for (int i = 0; ok && i < kChanges; ++i) ok = TxChange(dir, i, c, tx);
    ok = ok && CommitTransaction(tx);
    if (tx != INVALID_HANDLE_VALUE) CloseHandle(tx);
    state.PauseTiming();
    vbench::RemoveTreeSynced(dir);
    if (!ok) {
      state.SkipWithError(Failed("transacted change or commit").c_str());
      break;
    }
    state.ResumeTiming();
  }
}
void BM_TxnRenameCommit(benchmark::State& state) { TxnChangeCommit(state, Change::Rename); }
void BM_TxnDeleteCommit(benchmark::State& state) { TxnChangeCommit(state, Change::Delete); }

// Their baselines: 1,000 plain never-replacing renames, or unlinks, and one
// fsync of the directory.
void PlainChangeSync(benchmark::State& state, Change c) {
  std::vector<std::string> from, to;
  for (int i = 0; i < kChanges; ++i) {
    from.push_back(vbench::FileName(i));
    to.push_back(RenamedName(i));
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = vbench::FilledFolder("plain-changes", kChanges);
    state.ResumeTiming();
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    bool ok = dfd >= 0;
    for (int i = 0; ok && i < kChanges; ++i)
      ok = (c == Change::Rename ? renameat2(dfd, from[i].c_str(), dfd, to[i].c_str(), RENAME_NOREPLACE)
                                : unlinkat(dfd, from[i].c_str(), 0)) == 0;
    ok = ok && fsync(dfd) == 0;
    if (dfd >= 0) close(dfd);
    state.PauseTiming();
    vbench::RemoveTreeSynced(dir);
    if (!ok) {
      state.SkipWithError("plain rename, unlink or fsync failed");
      break;
    }
    state.ResumeTiming();
  }
}
void BM_PlainRenameSync(benchmark::State& state) { PlainChangeSync(state, Change::Rename); }
void BM_PlainUnlinkSync(benchmark::State& state) { PlainChangeSync(state, Change::Delete); }

// One transaction of one create, from CreateTransaction to the durable
// commit; each iteration a new name in the same folder, the file removed
// (and the removal synced) outside the measured time.
void BM_TxnSmall(benchmark::State& state) {
  const std::string dir = vbench::FreshFolder("small");
  int i = 0;
  for (auto _ : state) {
    const std::string name = vbench::FileName(i++);
    const std::u16string path = vbench::Wide(dir + "/" + name);
    auto t0 = Clock::now();
    HANDLE tx = NewTransaction();
    bool ok = tx != INVALID_HANDLE_VALUE && TxCreate(path, tx) && CommitTransaction(tx);
    if (tx != INVALID_HANDLE_VALUE) CloseHandle(tx);
    auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    ok = ok && unlink((dir + "/" + name).c_str()) == 0;
    vbench::SyncFileSystemOf(dir);
    if (!ok) {
      state.SkipWithError(Failed("small transaction").c_str());
      break;
    }
  }
}

// Its baseline, the cheapest atomic and durable way to make one file appear
// in a folder as part of a set: make it in a staged copy of the folder, sync
// that, and swap the copy in with one exchanging rename, then sync the parent.
void BM_PlainSmallSwap(benchmark::State& state) {
  const std::string parent = vbench::FreshFolder("swap");
  const std::string live = parent + "/live", staged = parent + "/staged";
  if (mkdir(live.c_str(), 0700) != 0) return state.SkipWithError("cannot make the live folder");
  int pfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY);
  int i = 0;
  for (auto _ : state) {
    const std::string name = vbench::FileName(i++);
    auto t0 = Clock::now();
    bool ok = mkdirat(pfd, "staged", 0700) == 0;
    int sfd = ok ? openat(pfd, "staged", O_RDONLY | O_DIRECTORY) : -1;
    int fd = sfd >= 0 ? openat(sfd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644) : -1;
    ok = fd >= 0 && close(fd) == 0 && fsync(sfd) == 0 &&
         renameat2(pfd, "staged", pfd, "live", RENAME_EXCHANGE) == 0 && fsync(pfd) == 0;
    if (sfd >= 0) close(sfd);
    auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    vbench::RemoveTreeSynced(staged);  // the folder swapped out
    if (!ok) {
      state.SkipWithError("staging, syncing or swapping failed");
      break;
    }
  }
  if (pfd >= 0) close(pfd);
}

// fsync-class calls (through the system-call seam, SQLite's included) of n
// changes in one folder, reported as the counter "syncs": of the commit alone
// of n creates, or of a whole transaction from CreateTransaction, for n = 1
// one create, for more half creates, a quarter renames and a quarter deletes.
void CountSyncs(benchmark::State& state, bool whole) {
  const int n = static_cast<int>(state.range(0));
  const int creates = whole && n > 1 ? n / 2 : n, renames = (n - creates) / 2;
  long syncs = -1;
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = vbench::FilledFolder("syncs", n - creates);
    if (whole) vsys::ResetCounts();
    HANDLE tx = NewTransaction();
    bool ok = tx != INVALID_HANDLE_VALUE;
    for (int i = 0; ok && i < creates; ++i) ok = TxCreate(vbench::Wide(dir + "/New" + vbench::FileName(i)), tx);
    for (int i = 0; ok && i < n - creates; ++i) ok = TxChange(dir, i, i < renames ? Change::Rename : Change::Delete, tx);
    if (!whole) vsys::ResetCounts();
    state.ResumeTiming();
    ok = ok && CommitTransaction(tx);
    state.PauseTiming();
    long s = vsys::Count(vsys::Call::Sync);
    if (tx != INVALID_HANDLE_VALUE) CloseHandle(tx);
    vbench::RemoveTreeSynced(dir);
    if (!ok) {
      state.SkipWithError(Failed("transaction").c_str());
      break;
    }
    if (s > syncs) syncs = s;
    state.ResumeTiming();
  }
  state.counters["syncs"] = static_cast<double>(syncs);
}
void BM_CommitSyncs(benchmark::State& state) { CountSyncs(state, false); }
void BM_TxnSyncs(benchmark::State& state) { CountSyncs(state, true); }

// Making 1,000 changes, and rolling them back: two benchmarks over the same
// work, each timing its own half (manual time), so their ratio is direct.
// Beside: another transaction of the process lives meanwhile, holding a name
// in another folder, so each call looks at what others hold.
void RollbackRound(benchmark::State& state, bool timeRollback, bool beside = false) {
  std::string dir = vbench::FreshFolder("rollback");
  auto paths = Paths(dir, kChanges);
  HANDLE other = INVALID_HANDLE_VALUE;
  if (beside) {
    other = NewTransaction();
    if (other == INVALID_HANDLE_VALUE || !TxCreate(vbench::Wide(vbench::FreshFolder("beside") + "/held"), other)) {
      state.SkipWithError(Failed("the other transaction").c_str());
      return;
    }
  }
  for (auto _ : state) {
    auto t0 = Clock::now();
    HANDLE tx = NewTransaction();
    bool ok = tx != INVALID_HANDLE_VALUE;
    for (const auto& p : paths) ok = ok && TxCreate(p, tx);
    auto t1 = Clock::now();
    ok = ok && RollbackTransaction(tx);
    auto t2 = Clock::now();
    if (tx != INVALID_HANDLE_VALUE) CloseHandle(tx);
    if (!ok) {
      state.SkipWithError(Failed("transacted create or rollback").c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(timeRollback ? t2 - t1 : t1 - t0).count());
  }
  if (other != INVALID_HANDLE_VALUE) {
    RollbackTransaction(other);
    CloseHandle(other);
  }
}
void BM_TxnMake1k(benchmark::State& state) { RollbackRound(state, false); }
void BM_TxnMake1kBesideAnother(benchmark::State& state) { RollbackRound(state, false, true); }
void BM_TxnRollback1k(benchmark::State& state) { RollbackRound(state, true); }

// A listing takes a few milliseconds and the commits run between its
// repetitions churn the kernel's caches: many short repetitions give a median
// that one slow spell cannot move, in the same time as the default's few long ones.
BENCHMARK(BM_TxnListPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1)->Repetitions(25);
BENCHMARK(BM_TxnListTransacted)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1)->Repetitions(25);
BENCHMARK(BM_TxnCreateCommit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCreateSync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TxnRenameCommit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRenameSync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TxnDeleteCommit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainUnlinkSync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TxnSmall)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PlainSmallSwap)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CommitSyncs)->Arg(1)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TxnSyncs)->Arg(1)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);
// Fixed rounds: the rollback half is short, and an automatic iteration count
// would repeat the long making half hundreds of times.
BENCHMARK(BM_TxnMake1k)->Iterations(4)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_TxnMake1kBesideAnother)->Iterations(4)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_TxnRollback1k)->Iterations(4)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  vbench::Sandbox sandbox;
  return vbench::RunBenchmarks(argc, argv);
}
