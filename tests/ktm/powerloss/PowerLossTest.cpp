// The power-loss checker: a commit is run with the seam's trace on, the trace
// is replayed into every crash state the persistence model below allows (a
// sample where they are too many), and each state is rebuilt and recovered by
// a new process, which must find the folder before or after the commit.
//
// Persistence model. What survives a power cut of what was issued before it:
// - POSIX fsync(2) promises only that the file's data and the metadata needed
//   to read it are on stable storage; it says nothing of the entry naming the
//   file, so a new or renamed entry is durable only once its folder has been
//   fsync'd (fsync(2) on Linux says as much). Nothing else is promised.
// - Weakest model (in the spirit of Pillai et al., "All File Systems Are Not
//   Created Equal", OSDI'14, and of SQLite's crash simulation, test6.c, which
//   drops or tears every write not yet synced): each write, truncate or growth
//   of a file is lost or kept on its own until that file is synced, and a kept
//   write may be torn, sector by sector (512 bytes); each folder change
//   (create, mkdir, link, unlink, rmdir, rename) is lost or kept on its own
//   until its folder is synced, a rename between folders until both are. A
//   rename is kept or lost whole (every journaling file system keeps it atomic).
//   Stores through a shared mapping are writes of the file, never synced here.
//   SQLite's -shm is left out of every state: SQLite rebuilds it from the log
//   when the first connection opens the database.
// - ext4 (data=ordered, the default): the journal commits folder changes in the
//   order they were made, and an fsync of any file commits the whole running
//   transaction, so the folder changes kept are a prefix, reaching at least the
//   last fsync of anything (Mohan et al., "Finding Crash-Consistency Bugs with
//   Bounded Black-Box Crash Testing", OSDI'18, on what ext4 persists at fsync);
//   with auto_da_alloc a rename over an existing file carries the renamed
//   file's earlier data with it (ext4(5)). File data is as in the weakest model.
// A state that recovers wrongly in the weakest model only and not in ext4 is a
// fault on file systems weaker than ext4 (the rows say which model they use).
// Crash points: after every prefix of the trace; for each, all kept, none kept,
// a few random choices (some torn), one dropped and one kept alone, and in ext4's
// model cuts of the journal; states that leave the same tree after the same
// commits are explored once, and a budget per row bounds the total (two thirds
// of it for prefixes with folder changes not yet durable; VARNEL_LONG_SWEEP=1
// raises it), drawn with a fixed seed.
// Checks, after the recovering process: the demo folder holds exactly the entries
// (names and contents) before or after the commit under way, never a mixture and
// nothing under a temporary name; past the mark of a commit's return it stays
// done; a transaction sees the folder as it is; a new transaction commits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "CrashStates.h"
#include "TempDir.h"

extern char** environ;

namespace {

struct Workload {
  const char* name;
  // Entries made in the demo folder before the transaction: "name" a file
  // holding its own name, "name/" a folder.
  std::vector<std::string> before;
  std::vector<std::string> steps;  // tab-separated, as the helper reads them; "=" between transactions
  const char* kill;                // PL_KILL for the last commit: kind:nth cuts it (a recovering
                                   // process follows), kind:nth:errno fails it (it undoes itself)
  vpl::Model model;
  size_t quickBudget, longBudget;
  bool freshStore = false;  // the traced run makes the store too (else a first transaction has)
  bool noRenameFlags = false;  // every process renames by link and unlink (VARNEL_SYS_NO_RENAME_FLAGS)
  int quickTries = 4;          // random choices a prefix in the short run (the long one makes 24)
};

void PrintTo(const Workload& w, std::ostream* os) { *os << w.name; }

std::vector<std::string> Mixed() {
  return {"c\tn0", "c\tn1", "m\ta\ta2", "m\tb\tb2", "m\tb2\tb3", "m\tc\tt", "m\tt\tc2", "m\tn1\tn1x",
          "d\td0", "d\td1", "k\tnewdir", "r\told", "m\te\tsub/e"};
}
// Mixed(), committed, then a second transaction over what it left.
std::vector<std::string> TwoCommits() {
  std::vector<std::string> out = Mixed();
  for (const char* s : {"=", "m\ta2\ta3", "d\tb3", "c\tn2", "r\tnewdir", "m\tsub/e\te", "m\tc2\tc3", "m\tc3\tc4"})
    out.push_back(s);
  return out;
}
// Names freed and taken again in one commit: a deleted file made anew, a moved
// one's name given to another, a move onto a deleted name.
std::vector<std::string> Replacing() {
  return {"d\tr1", "c\tr1", "m\tb\tbx", "m\tr3\tb", "d\tr5", "m\tr4\tr5"};
}
// Moves whose names the commit frees and takes again, beside straight ones: a
// shift along a chain that ends at a free name, a swap, and moves between
// folders both ways.
std::vector<std::string> Chains() {
  return {"m\tc\td", "m\tb\tc", "m\ta\tb", "m\tx\tt", "m\ty\tx", "m\tt\ty", "m\te\tsub/e", "m\tsub/s\ts"};
}
std::vector<std::string> ChainsBefore() { return {"a", "b", "c", "x", "y", "e", "sub/", "sub/s"}; }
std::vector<std::string> ReplacingBefore() { return {"r1", "b", "r3", "r4", "r5"}; }
std::vector<std::string> MixedBefore() {
  return {"a", "b", "c", "d0", "d1", "e", "old/", "sub/", "sub/s"};
}
std::vector<std::string> Numbered(const char* prefix, int n) {
  std::vector<std::string> out;
  char buf[32];
  for (int i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "%s%04d", prefix, i);
    out.push_back(buf);
  }
  return out;
}
std::vector<std::string> Renames(int n) {
  std::vector<std::string> out, from = Numbered("f", n), to = Numbered("g", n);
  for (int i = 0; i < n; ++i) out.push_back("m\t" + from[i] + "\t" + to[i]);
  return out;
}

const std::vector<Workload>& Workloads() {
  static const std::vector<Workload> rows = {
      {"mixed_weakest", MixedBefore(), Mixed(), nullptr, vpl::Model::kWeakest, 110, 3000},
      {"mixed_ext4", MixedBefore(), Mixed(), nullptr, vpl::Model::kExt4, 50, 1500},
      {"renames1000_weakest", Numbered("f", 1000), Renames(1000), nullptr, vpl::Model::kWeakest, 30, 400},
      {"renames1000_ext4", Numbered("f", 1000), Renames(1000), nullptr, vpl::Model::kExt4, 15, 200},
      {"cut_commit_weakest", MixedBefore(), Mixed(), "rename:8", vpl::Model::kWeakest, 70, 2500},
      {"cut_commit_ext4", MixedBefore(), Mixed(), "rename:8", vpl::Model::kExt4, 35, 1200},
      {"cut_in_hides_weakest", MixedBefore(), Mixed(), "rename:3", vpl::Model::kWeakest, 25, 800},
      {"cut_in_hides_ext4", MixedBefore(), Mixed(), "rename:3", vpl::Model::kExt4, 12, 400},
      {"cut_at_folder_sync_weakest", MixedBefore(), Mixed(), "sync:4", vpl::Model::kWeakest, 25, 800},
      {"cut_at_folder_sync_ext4", MixedBefore(), Mixed(), "sync:4", vpl::Model::kExt4, 12, 400},
      // Moves straight to their names (as renames1000), through temporary names, and both at once.
      {"chains_weakest", ChainsBefore(), Chains(), nullptr, vpl::Model::kWeakest, 60, 1500},
      {"chains_ext4", ChainsBefore(), Chains(), nullptr, vpl::Model::kExt4, 30, 800},
      {"chains_cut_weakest", ChainsBefore(), Chains(), "rename:4", vpl::Model::kWeakest, 30, 800},
      {"chains_undo_weakest", ChainsBefore(), Chains(), "rename:9:5", vpl::Model::kWeakest, 30, 800},
      {"chains_link_and_unlink_weakest", ChainsBefore(), Chains(), nullptr, vpl::Model::kWeakest, 30, 800, false, true},
      {"two_commits_weakest", MixedBefore(), TwoCommits(), nullptr, vpl::Model::kWeakest, 40, 2000},
      {"two_commits_ext4", MixedBefore(), TwoCommits(), nullptr, vpl::Model::kExt4, 20, 1000},
      // Without RENAME_NOREPLACE a move is a link and an unlink; a power cut that kept an
      // unsynced unlink and lost its link lost the file on a file system weaker than ext4.
      {"link_and_unlink_weakest", MixedBefore(), Mixed(), nullptr, vpl::Model::kWeakest, 25, 1000, false, true},
      {"link_and_unlink_cut_weakest", MixedBefore(), Mixed(), "link:6", vpl::Model::kWeakest, 25, 1000, false, true},
      // A name set aside and taken again: where folder changes may persist out of order, a
      // power cut could keep the new entry and lose the move that saved the old one.
      {"replacing_weakest", ReplacingBefore(), Replacing(), nullptr, vpl::Model::kWeakest, 20, 800},
      {"replacing_ext4", ReplacingBefore(), Replacing(), nullptr, vpl::Model::kExt4, 10, 400},
      {"replacing_undo_weakest", ReplacingBefore(), Replacing(), "rename:7:5", vpl::Model::kWeakest, 20, 800},
      // An undo after a move onto a deleted name: the moved entry goes back before the deleted one returns.
      {"undo_move_onto_deleted_weakest", {"r4", "r5"}, {"d\tr5", "m\tr4\tr5"}, "sync:3:5", vpl::Model::kWeakest, 700, 1200,
       false, false, 24},
      {"replacing_undo_link_and_unlink_weakest", ReplacingBefore(), Replacing(), "link:7:5", vpl::Model::kWeakest, 20, 800,
       false, true},
      {"replacing_link_and_unlink_weakest", ReplacingBefore(), Replacing(), nullptr, vpl::Model::kWeakest, 20, 800, false,
       true},
      {"link_and_unlink_ext4", MixedBefore(), Mixed(), nullptr, vpl::Model::kExt4, 12, 500, false, true},
      // A commit that fails at a step undoes what it did.
      {"undo_weakest", MixedBefore(), Mixed(), "rename:8:5", vpl::Model::kWeakest, 25, 1000},
      {"undo_ext4", MixedBefore(), Mixed(), "rename:8:5", vpl::Model::kExt4, 12, 500},
      {"undo_link_and_unlink_weakest", MixedBefore(), Mixed(), "link:5:5", vpl::Model::kWeakest, 25, 1000, false, true},
      {"fresh_store_weakest", MixedBefore(), Mixed(), nullptr, vpl::Model::kWeakest, 25, 800, true},
      {"fresh_store_ext4", MixedBefore(), Mixed(), nullptr, vpl::Model::kExt4, 12, 400, true},
  };
  return rows;
}

bool LongSweep() {
  const char* v = getenv("VARNEL_LONG_SWEEP");
  return v && *v == '1';
}

struct Ran {
  int code = -1;
  std::string out;
};

// Runs the helper with extra environment; its output goes through a file so
// that a large one cannot block it. A child that hangs is ended by its alarm.
Ran Helper(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outFile) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    bool overridden = false;
    for (const auto& o : env) overridden = overridden || s.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
    if (!overridden) envs.push_back(s);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<std::string> argv = {POWERLOSS_HELPER};
  argv.insert(argv.end(), args.begin(), args.end());
  Ran r;
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDONLY);
    if (fd < 0 || null < 0) _exit(127);
    dup2(null, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    for (auto& s : envs) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    alarm(120);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return r;
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  FILE* in = fopen(outFile.c_str(), "re");
  if (in) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) r.out.append(buf, n);
    fclose(in);
  }
  return r;
}

void WriteFile(const std::string& path, const std::string& data) {
  FILE* f = fopen(path.c_str(), "we");
  ASSERT_NE(f, nullptr) << path;
  fwrite(data.data(), 1, data.size(), f);
  ASSERT_EQ(fclose(f), 0);
}

std::string Join(const std::vector<std::string>& v, const char* sep = "\n") {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : sep) + s;
  return out;
}

// The sandbox's layout: the store under state/, the demo folder, and a folder
// for the recovering process's own transaction.
struct Sandbox {
  std::string root;
  bool noRenameFlags = false;
  std::string State() const { return root + "/state"; }
  std::string Demo() const { return root + "/" + DemoName(); }
  static std::string DemoName() { return "ZOZ Azev Folder"; }  // as the program names it: the trace escapes the spaces
  std::string Probe() const { return root + "/probe"; }
  std::vector<std::string> Env() const {
    return {"XDG_STATE_HOME=" + State(), std::string("VARNEL_SYS_NO_RENAME_FLAGS=") + (noRenameFlags ? "1" : "0")};
  }
};

void MakeSandbox(const Sandbox& s, const Workload& w) {
  for (const auto& d : {s.root, s.State(), s.Demo(), s.Probe()}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
  for (const auto& e : w.before) {
    std::string p = s.Demo() + "/" + e;
    if (e.back() == '/') ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p;
    else WriteFile(p, "the file " + e + "\n");
  }
}

// Only the names a transaction saw, top level, to compare with the helper's "seen" lines.
std::vector<std::string> TopNames(const std::vector<std::string>& listing) {
  std::vector<std::string> out;
  for (const auto& l : listing) {
    std::string name = l.substr(0, l.find(' '));
    if (name.back() == '/') name.pop_back();
    if (name.find('/') == std::string::npos) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> WithoutShm(std::vector<std::string> listing) {
  listing.erase(std::remove_if(listing.begin(), listing.end(),
                               [](const std::string& l) { return l.find("-shm ") != std::string::npos; }),
                listing.end());
  return listing;
}

struct Outcome {
  size_t explored = 0, candidates = 0, passed = 0;
  std::vector<std::string> failures;
};

class PowerLoss : public ::testing::TestWithParam<Workload> {
 protected:
  vtest::TempDir tmp_{"varnel-powerloss"};
};

TEST_P(PowerLoss, EveryCrashStateRecoversToBeforeOrAfter) {
  const Workload& w = GetParam();
  const std::string steps = tmp_.sub("steps"), trace = tmp_.sub("trace"), out = tmp_.sub("out");
  WriteFile(steps, Join(w.steps) + "\n");

  // The folder after each commit, when nothing cut them short: stage[i] after i commits.
  std::vector<std::vector<std::string>> stage;
  std::vector<std::string> upTo;
  for (size_t i = 0; i <= w.steps.size(); ++i) {
    if (i < w.steps.size() && w.steps[i] != "=") {
      upTo.push_back(w.steps[i]);
      continue;
    }
    Sandbox clean{tmp_.sub("clean"), w.noRenameFlags};
    MakeSandbox(clean, w);
    if (stage.empty()) stage.push_back(vpl::ListingOnDisk(clean.Demo()));
    WriteFile(tmp_.sub("upto"), Join(upTo) + "\n");
    Ran r = Helper({"run", clean.Demo(), tmp_.sub("upto")}, clean.Env(), out);
    ASSERT_EQ(r.code, 0) << r.out;
    stage.push_back(vpl::ListingOnDisk(clean.Demo()));
    vtest::RemoveTree(clean.root);
    upTo.push_back("=");
  }
  const std::vector<std::string>& after = stage.back();
  const size_t commits = stage.size() - 1;
  Ran r;

  // The traced run, over a store that a first transaction has made.
  Sandbox box{tmp_.sub("run"), w.noRenameFlags};
  MakeSandbox(box, w);
  WriteFile(tmp_.sub("nothing"), "");
  if (!w.freshStore) {
    r = Helper({"run", box.Demo(), tmp_.sub("nothing")}, box.Env(), out);
    ASSERT_EQ(r.code, 0) << r.out;
  }
  vpl::Fs base;
  ASSERT_TRUE(vpl::Snapshot(box.root, &base));
  const std::vector<std::string> before = vpl::Listing(base, Sandbox::DemoName());
  ASSERT_EQ(before, stage[0]);
  ASSERT_NE(before, after);
  std::vector<std::string> env = box.Env();
  env.push_back("VARNEL_SYS_TRACE=" + trace);
  env.push_back("VARNEL_SYS_TRACE_ROOT=" + box.root);
  std::vector<std::string> runEnv = env;
  if (w.kill) runEnv.push_back(std::string("PL_KILL=") + w.kill);
  r = Helper({"run", box.Demo(), steps}, runEnv, out);
  const bool fails = w.kill && std::count(w.kill, w.kill + strlen(w.kill), ':') == 2;
  if (fails) {
    ASSERT_EQ(r.code, 5) << "the commit was to fail at " << w.kill << ": " << r.out;
  } else if (w.kill) {
    ASSERT_EQ(r.code, 128 + SIGKILL) << "the commit was to be cut at " << w.kill << ": " << r.out;
    r = Helper({"recover", box.Demo(), box.Probe()}, env, out);
  }
  if (!fails) {
    ASSERT_EQ(r.code, 0) << r.out;
  }
  const std::vector<std::string> ended = vpl::ListingOnDisk(box.Demo());
  if (fails) ASSERT_EQ(ended, stage[commits - 1]) << "a failed commit leaves the folder as it was";
  else ASSERT_TRUE(ended == after || (w.kill && ended == stage[commits - 1])) << Join(ended);
  // Kept until the end: its inodes stay taken, so a rebuilt state never gets one of them.
  const std::string orig = tmp_.sub("orig");
  ASSERT_EQ(rename(box.root.c_str(), orig.c_str()), 0);

  std::vector<vpl::Op> ops;
  std::string error;
  ASSERT_TRUE(vpl::Resolve(base, trace, &ops, &error)) << error;
  // Past the mark of the mth commit's return (or of its recovery's end), the folder is
  // that of m commits or, while the next one runs, of m + 1; past the last, as the run left it.
  std::vector<size_t> marks(ops.size() + 1, 0);
  for (size_t i = 0; i < ops.size(); ++i)
    marks[i + 1] = marks[i] + (ops[i].kind == vpl::Op::kMark &&
                               (ops[i].text == "committed" || ops[i].text == "recovered" || ops[i].text == "failed"));
  ASSERT_EQ(marks.back(), commits) << "the trace holds a mark for each commit's end";
  {
    // The whole trace replayed gives what the run left on disk: nothing it changed went unrecorded.
    vpl::CrashState all;
    all.prefix = ops.size();
    all.keep.assign(ops.size(), true);
    vpl::Fs left;
    ASSERT_TRUE(vpl::Snapshot(orig, &left));
    EXPECT_EQ(Join(WithoutShm(vpl::Listing(vpl::Build(base, ops, all, w.model), ""))), Join(WithoutShm(vpl::Listing(left, ""))));
  }

  std::mt19937_64 rng(20270101);
  Outcome o;
  std::vector<vpl::CrashState> states =
      vpl::Generate(base, ops, w.model, LongSweep() ? 24 : w.quickTries, LongSweep() ? w.longBudget : w.quickBudget, rng, &o.candidates);
  const std::vector<size_t> durable = vpl::DurableAt(ops, w.model);
  const std::string map = tmp_.sub("inodes");
  for (const auto& s : states) {
    vpl::Fs fs = vpl::Build(base, ops, s, w.model);
    vtest::RemoveTree(box.root);
    ASSERT_TRUE(vpl::Materialize(fs, box.root, map, "-shm"));
    std::vector<std::string> renv = box.Env();
    renv.push_back("VARNEL_SYS_INODE_MAP=" + map);
    Ran rec = Helper({"recover", box.Demo(), box.Probe()}, renv, out);
    std::vector<std::string> now = vpl::ListingOnDisk(box.Demo());
    std::vector<std::string> seen;
    for (size_t at = 0; (at = rec.out.find("seen ", at)) != std::string::npos; at += 5)
      seen.push_back(rec.out.substr(at + 5, rec.out.find('\n', at) - at - 5));
    std::sort(seen.begin(), seen.end());
    std::string why;
    if (rec.code != 0 || rec.out.find("probe 1") == std::string::npos) why = "the store is not usable afterwards";
    else if (marks[s.prefix] == commits && now != ended) why = "a commit reported done was undone or left half done";
    else if (Join(now).find(".varnel-txn-") != std::string::npos) why = "an entry is left under a temporary name";
    else if (marks[s.prefix] < commits && now != stage[marks[s.prefix]] && now != stage[marks[s.prefix] + 1])
      why = marks[s.prefix] ? "a commit reported done was undone, or the next one left half done"
                            : "the folder is neither before nor after the commit";
    else if (seen != TopNames(now)) why = "a transaction sees the folder otherwise than it is";
    ++o.explored;
    if (why.empty()) {
      ++o.passed;
      continue;
    }
    size_t lost = 0;
    std::string which;
    // Folder changes first: they are what a reader of the report looks for.
    for (int pass = 0; pass < 2; ++pass)
      for (size_t i = 0; i < s.prefix; ++i)
        if (durable[i] >= s.prefix && (pass ? ops[i].IsData() : ops[i].IsDir()) && !s.keep[i] && ++lost <= 12)
          which += "\n    " + std::to_string(i) + ": " + ops[i].line;
    std::string detail = why + " (crash after op " + std::to_string(s.prefix) + " of " + std::to_string(ops.size()) +
                         ", after " + std::to_string(marks[s.prefix]) + " commits returned, ops not durable lost: " +
                         std::to_string(lost) + (s.torn >= 0 ? ", one write torn" : "") + ")\n  folder: " +
                         Join(now, " | ") + "\n  helper: " + rec.out.substr(0, 400) + "\n  lost:" + which;
    o.failures.push_back(detail);
  }
  printf("POWERLOSS %s %zu/%zu (candidates %zu, trace ops %zu)\n", w.name, o.passed, o.explored, o.candidates,
         ops.size());
  fflush(stdout);
  EXPECT_GT(o.explored, 0u);
  for (size_t i = 0; i < o.failures.size() && i < 5; ++i) ADD_FAILURE() << o.failures[i];
  EXPECT_EQ(o.failures.size(), 0u) << "crash states that recovered wrongly";
}

// The trace of a first commit, over a store it makes: SQLite's own I/O and the
// reservation file's mapped stores are in it beside the commit's folder changes.
TEST(PowerLossTrace, HoldsTheStoresOwnIoAndTheCommit) {
  vtest::TempDir tmp("varnel-powerloss");
  Sandbox box{tmp.sub("run")};
  Workload w = Workloads()[0];
  MakeSandbox(box, w);
  const std::string steps = tmp.sub("steps"), trace = tmp.sub("trace"), out = tmp.sub("out");
  WriteFile(steps, Join(w.steps) + "\n");
  Ran r = Helper({"run", box.Demo(), steps}, box.Env(), out);
  ASSERT_EQ(r.code, 0) << r.out;
  struct stat st;
  EXPECT_NE(stat(trace.c_str(), &st), 0) << "a trace without the switch";
  vtest::RemoveTree(box.root);
  MakeSandbox(box, w);
  r = Helper({"run", box.Demo(), steps},
             {"XDG_STATE_HOME=" + box.State(), "VARNEL_SYS_TRACE=" + trace, "VARNEL_SYS_TRACE_ROOT=" + box.root}, out);
  ASSERT_EQ(r.code, 0) << r.out;
  std::string text;
  FILE* in = fopen(trace.c_str(), "re");
  ASSERT_NE(in, nullptr);
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  fclose(in);
  std::vector<std::string> lines;
  for (size_t at = 0, e; at < text.size(); at = e + 1) {
    e = text.find('\n', at);
    if (e == std::string::npos) e = text.size();
    std::string l = text.substr(at, e - at);
    size_t sp = l.find(' ');  // the pid goes: the rows name the operation and its path
    lines.push_back(l.substr(0, sp) + l.substr(l.find(' ', sp + 1)));
  }
  // A line that starts with the first and ends with the second.
  auto Has = [&](const std::string& start, const std::string& end) {
    for (const auto& l : lines)
      if (l.size() >= start.size() && l.size() >= end.size() && l.compare(0, start.size(), start) == 0 &&
          l.compare(l.size() - end.size(), end.size(), end) == 0)
        return true;
    return false;
  };
  static const char* const kExpected[][2] = {
      {"mkdir state/varnel ", ""},                      // the store's folder
      {"fsync state", "fsync state"},                   // ... and its entry
      {"create state/varnel/txn.db ", ""},              // SQLite's database, made through the shim
      {"create state/varnel/txn.db-wal ", ""},          // its log
      {"write state/varnel/txn.db-wal ", ""},
      {"fsync state/varnel/txn.db-wal", "-wal"},
      {"fsync state/varnel", "varnel"},                 // the new log's folder, synced by SQLite's own VFS
      {"unlink state/varnel/txn.db-journal", "journal"},  // the journal of the store's making
      {"write state/varnel/txn.db ", ""},               // a checkpoint
      {"write state/varnel/reserved ", ""},             // stores through the mapping
      {"rename ZOZ%20Azev%20Folder/a ZOZ%20Azev%20Folder/a2", ""},  // the commit's steps: a move in one rename
      {"rename ZOZ%20Azev%20Folder/e ZOZ%20Azev%20Folder/sub/e", ""},  // ... into another folder
      {"rename ZOZ%20Azev%20Folder/d0 ZOZ%20Azev%20Folder/.varnel-txn-", ""},  // a deleted file set aside
      {"create ZOZ%20Azev%20Folder/n0 ", ""},
      {"mkdir ZOZ%20Azev%20Folder/.varnel-txn-", ""},
      {"rename ZOZ%20Azev%20Folder/.varnel-txn-", " ZOZ%20Azev%20Folder/newdir"},
      {"rmdir ZOZ%20Azev%20Folder/.varnel-txn-", ""},
      {"unlink ZOZ%20Azev%20Folder/.varnel-txn-", ""},
      {"fsync ZOZ%20Azev%20Folder", "Folder"},
      {"fsync ZOZ%20Azev%20Folder/sub", "Folder/sub"},
      {"mark committed", "committed"},
  };
  for (const auto& e : kExpected) EXPECT_TRUE(Has(e[0], e[1])) << "no trace line " << e[0] << "..." << e[1];
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("-shm"), std::string::npos) << l.substr(0, 100);
    EXPECT_EQ(l.find(" /"), std::string::npos) << "a path outside the sandbox root: " << l.substr(0, 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PowerLoss, ::testing::ValuesIn(Workloads()),
                         [](const ::testing::TestParamInfo<Workload>& i) { return std::string(i.param.name); });

}  // namespace
