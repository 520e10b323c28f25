// The commit's temporary names against outsiders and against the loss of the
// store: names planted where a commit would put its entries neither block it
// nor are touched, and a commit of many renames killed half-way, its store
// then damaged or gone, leaves every file under a name of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <files/Sys.h>
#include <ktm/Ktm.h>

#include "KtmTestUtil.h"
#include "TempDir.h"

namespace {

using namespace ktest;
using DiskState = std::map<std::string, std::string>;

std::string Hex(const unsigned char* b, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += std::string{d[b[i] >> 4], d[b[i] & 15]};
  return s;
}

// The names the commit's rows get with vsys::PredictableRandom: row i of the
// plan carries bytes 16i .. 16i+15, attempt k is ".k" after the first.
std::string Chosen(int row, char kind, int attempt) {
  unsigned char tag[16];
  for (int i = 0; i < 16; ++i) tag[i] = static_cast<unsigned char>(row * 16 + i);
  std::string n = ".varnel-txn-" + Hex(tag, 16) + "-" + kind;
  return attempt ? n + "." + std::to_string(attempt) : n;
}

struct Planted {
  std::string name, kind;  // kind: "link" (to the victim outside), "file", "dir"
};

void Plant(const std::string& dir, const std::string& victim, const Planted& p) {
  std::string at = dir + "/" + p.name;
  if (p.kind == "link") ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0) << at;
  else if (p.kind == "dir") ASSERT_EQ(::mkdir(at.c_str(), 0755), 0) << at;
  else Touch(at, "theirs");
}

// Deletes a, renames b to b2 and makes the folder D: every kind of temporary name.
const std::vector<std::string> kSteps = {"d a", "m b b2", "k D"};

void MakeFolder(const std::string& dir) {
  Touch(dir + "/a", "a");
  Touch(dir + "/b", "b");
  Touch(dir + "/keep", "keep");
}

const DiskState kAfter = {{"b2", "b"}, {"D", "<dir>"}, {"keep", "keep"}};

// Outsiders who can write the folder plant links and files under the names a
// commit would take: the old names were small numbers anyone could foresee.
TEST(SetAside, EntriesPlantedUnderForeseeableNamesNeitherBlockNorAreTouched) {
  vtest::TempDir tmp, outside;
  const std::string dir = tmp.sub("demo");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  MakeFolder(dir);
  const std::string victim = outside.sub("victim");
  Touch(victim, "victim");
  std::vector<Planted> planted;
  for (int txn = 1; txn <= 3; ++txn)
    for (int row = 1; row <= 6; ++row)
      for (char kind : {'h', 'n'})
        planted.push_back({".varnel-txn-" + std::to_string(txn) + "-" + std::to_string(row) + "-" + kind,
                           row % 2 ? "link" : kind == 'n' ? "dir" : "file"});
  for (const auto& p : planted) Plant(dir, victim, p);
  DiskState theirs = Disk(dir);
  std::string out = RunHelper([&] {
    std::vector<std::string> a = {"commit-steps", dir};
    a.insert(a.end(), kSteps.begin(), kSteps.end());
    return a;
  }());
  EXPECT_EQ(out, "committed 1\n");
  DiskState now = Disk(dir);
  for (const auto& p : planted) {
    EXPECT_EQ(now[p.name], theirs[p.name]) << p.name;
    now.erase(p.name);
  }
  EXPECT_EQ(now, kAfter);
  EXPECT_EQ(Slurp(victim), "victim");
  for (const auto& p : planted)
    if (p.kind == "link") {
      char buf[4096];
      ssize_t n = ::readlink((dir + "/" + p.name).c_str(), buf, sizeof buf);
      EXPECT_EQ(std::string(buf, n > 0 ? n : 0), victim) << p.name;
    }
}

// Someone who learnt the commit's random names (here: a predictable source)
// and took them first: the commit takes the next ones and leaves theirs; with
// every name it may use taken it fails as a conflict with the folder as before.
TEST(SetAside, NamesTakenFirstGiveWayToOthers) {
  struct Case {
    const char* what;
    int taken;  // attempts taken of each name, from the first
    bool commits;
  } cases[] = {
      {"the first names", 1, true},
      {"all but the last", 3, true},
      {"every one", 4, false},
  };
  vktm::InstallStoreGuard();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir tmp, outside;
    const std::string dir = tmp.path();
    MakeFolder(dir);
    const std::string victim = outside.sub("victim");
    Touch(victim, "victim");
    std::vector<Planted> planted;
    for (int row = 0; row < 4; ++row)
      for (char kind : {'h', 'n', 'j'})
        for (int k = 0; k < c.taken; ++k) planted.push_back({Chosen(row, kind, k), (row + k) % 2 ? "link" : "file"});
    for (const auto& p : planted) Plant(dir, victim, p);
    const DiskState before = Disk(dir);
    HANDLE tx = NewTransaction();
    ASSERT_TRUE(DeleteFileTransactedW(W(dir + "/a").c_str(), tx));
    ASSERT_TRUE(MoveFileTransactedW(W(dir + "/b").c_str(), W(dir + "/b2").c_str(), nullptr, nullptr, 0, tx));
    ASSERT_TRUE(CreateDirectoryTransactedW(nullptr, W(dir + "/D").c_str(), nullptr, tx));
    vsys::PredictableRandom(true);
    BOOL ok = CommitTransaction(tx);
    DWORD err = GetLastError();
    vsys::PredictableRandom(false);
    CloseHandle(tx);
    EXPECT_EQ(ok, c.commits ? TRUE : FALSE);
    DiskState now = Disk(dir);
    if (!c.commits) {
      EXPECT_EQ(err, static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
      EXPECT_EQ(now, before);
    }
    for (const auto& p : planted) {
      EXPECT_EQ(now[p.name], before.at(p.name)) << p.name;
      now.erase(p.name);
    }
    if (c.commits) {
      EXPECT_EQ(now, kAfter);
    }
    EXPECT_EQ(Slurp(victim), "victim");
    EXPECT_EQ(Names(dir).size(), c.commits ? kAfter.size() : before.size() - planted.size())
        << "a listing shows no temporary name";
  }
}

// A commit of many renames, killed in the middle of setting its entries
// aside or of placing them, then the store loses some or all of what it knew.
// Two shapes: each file to a new name, moved there in one rename, and pairs
// that swap names, which go through temporary names (each name is freed by
// the other's move).
const int kFiles = 300;

struct Shape {
  const char* name;
  std::vector<std::string> (*steps)(int files);
  DiskState (*after)(int files);  // every file c<i> was f<i> before the commit
};

DiskState Originals(int files) {
  DiskState d;
  for (int i = 0; i < files; ++i) d["f" + std::to_string(i)] = "c" + std::to_string(i);
  return d;
}

const Shape kDirect = {
    "Direct",
    [](int files) {
      std::vector<std::string> steps;
      for (int i = 0; i < files; ++i) steps.push_back("m f" + std::to_string(i) + " g" + std::to_string(i));
      return steps;
    },
    [](int files) {
      DiskState d;
      for (int i = 0; i < files; ++i) d["g" + std::to_string(i)] = "c" + std::to_string(i);
      return d;
    }};
const Shape kSwaps = {
    "Swaps",
    [](int files) {
      std::vector<std::string> steps;
      for (int i = 0; i + 1 < files; i += 2) {
        std::string a = "f" + std::to_string(i), b = "f" + std::to_string(i + 1), t = "t" + std::to_string(i);
        for (const std::string& s : {"m " + a + " " + t, "m " + b + " " + a, "m " + t + " " + b}) steps.push_back(s);
      }
      return steps;
    },
    [](int files) {
      DiskState d;
      for (int i = 0; i + 1 < files; i += 2) {
        d["f" + std::to_string(i)] = "c" + std::to_string(i + 1);
        d["f" + std::to_string(i + 1)] = "c" + std::to_string(i);
      }
      return d;
    }};

struct Damage {
  const char* what;
  void (*apply)(const std::string& store);
  bool storeKeepsPlan;  // the commit is then completed, not undone
};

void Unlink(const std::string& p) { ::unlink(p.c_str()); }

const Damage kDamages[] = {
    {"store intact", [](const std::string&) {}, true},
    {"log removed",
     [](const std::string& s) {
       Unlink(s + "/txn.db-wal");
       Unlink(s + "/txn.db-shm");
     },
     false},
    {"database truncated",
     [](const std::string& s) {
       ASSERT_EQ(::truncate((s + "/txn.db").c_str(), 0), 0);
       Unlink(s + "/txn.db-wal");
       Unlink(s + "/txn.db-shm");
     },
     false},
    {"store folder removed", [](const std::string& s) { vtest::RemoveTree(s); }, false},
};

// Where the commit is killed: at a rename of setting aside or of placing the
// swaps, half-way through the direct moves.
struct Cut {
  const char* name;
  const Shape* shape;
  long nth;
};
const Cut kCuts[] = {
    {"SettingAside", &kSwaps, kFiles / 2},
    {"Placing", &kSwaps, kFiles + kFiles / 2},
    {"MovingDirectly", &kDirect, kFiles / 2},
};

class StoreLoss : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  const Cut& cut() const { return kCuts[std::get<1>(GetParam())]; }
  // Makes the files, runs the commit killed at the nth rename, damages the store.
  void CutOff(const Damage& d) {
    for (const auto& [name, content] : Originals(kFiles)) Touch(dir_.sub(name), content);
    std::vector<std::string> args = {"commit-steps", dir_.path()};
    for (const auto& s : cut().shape->steps(kFiles)) args.push_back(s);
    Child c = Spawn(args, {env_, "VARNEL_KILL_AT=" + std::to_string(cut().nth), "VARNEL_KILL_KIND=rename"});
    c.ReadAll();
    int status = c.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the commit was to be killed at rename " << cut().nth;
    int temps = 0, old = 0, moved = 0;
    for (const auto& e : Disk(dir_.path())) {
      temps += e.first.rfind(".varnel-txn-", 0) == 0;
      old += e.first[0] == 'f';
      moved += e.first[0] == 'g';
    }
    if (cut().shape == &kDirect) {
      ASSERT_GT(moved, kFiles / 4) << "killed with many files moved";
      ASSERT_GT(old, kFiles / 4) << "and many not";
      ASSERT_EQ(temps, 1) << "its journal only";
    } else {
      ASSERT_GT(temps, kFiles / 4) << "killed with many entries set aside";
    }
    d.apply(state_.path() + "/varnel");
  }
  // Every file under a name of its own, all on one side of the commit.
  void ExpectWhole(bool completed) {
    DiskState disk = Disk(dir_.path());
    EXPECT_EQ(disk, completed ? cut().shape->after(kFiles) : Originals(kFiles));
  }
  vtest::TempDir dir_, state_;
  std::string env_ = "XDG_STATE_HOME=" + state_.path();
};

TEST_P(StoreLoss, TheNextListingPutsEveryFileUnderItsName) {
  const Damage& d = kDamages[std::get<0>(GetParam())];
  CutOff(d);
  std::string listed = RunHelper({"list", dir_.path()}, {env_});
  ExpectWhole(d.storeKeepsPlan);
  EXPECT_EQ(Lines(listed).size(), static_cast<size_t>(kFiles)) << "the listing shows every file and nothing else";
  EXPECT_EQ(listed.find(".varnel-txn-"), std::string::npos);
}

TEST_P(StoreLoss, ATransactedListingDoesTheSame) {
  const Damage& d = kDamages[std::get<0>(GetParam())];
  CutOff(d);
  std::string listed = RunHelper({"txlist", dir_.path()}, {env_});
  ExpectWhole(d.storeKeepsPlan);
  EXPECT_EQ(listed.find(".varnel-txn-"), std::string::npos);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  static const char* const names[] = {"Intact", "LogRemoved", "DatabaseTruncated", "FolderRemoved"};
  return std::string(names[std::get<0>(info.param)]) + "_" + kCuts[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreLoss,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, static_cast<int>(std::size(kCuts)))),
                         CaseName);

// A commit killed while it wrote a journal (before its header, before its
// lines): the next process's recovery (here through CreateTransaction, which
// lists nothing) completes the commit, or with the store gone a listing
// leaves the folder as it was, and no journal is left behind either way.
TEST(SetAside, AJournalCutOffWhileWrittenIsNotLeftBehind) {
  struct Case {
    const char* what;
    int write;  // the commit's write call it is killed at
    bool storeLost;
  } cases[] = {
      {"before the header", 1, false},
      {"before the lines", 2, false},
      {"before the header, store lost", 1, true},
      {"before the lines, store lost", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir dir, state;
    const std::string env = "XDG_STATE_HOME=" + state.path();
    MakeFolder(dir.path());
    const DiskState before = Disk(dir.path());
    std::vector<std::string> args = {"commit-steps", dir.path()};
    args.insert(args.end(), kSteps.begin(), kSteps.end());
    Child commit = Spawn(args, {env, "VARNEL_KILL_AT=" + std::to_string(c.write), "VARNEL_KILL_KIND=write"});
    commit.ReadAll();
    ASSERT_TRUE(WIFSIGNALED(commit.Wait()));
    if (c.storeLost) vtest::RemoveTree(state.path() + "/varnel");
    RunHelper({c.storeLost ? "list" : "create-transaction", dir.path()}, {env});
    EXPECT_EQ(Disk(dir.path()), c.storeLost ? before : kAfter);
  }
}

// An editor saves a file by rename just before the commit's rename that sets
// it aside, so the set-aside carries the save off to the temporary name: a
// file the commit deletes (c), or one it moves along a chain (a to b, whose
// old entry moves on to c). The commit fails and its undo puts the save back
// under its name; killed before it can, the next process (its store kept, or
// lost, when the folder's journal is all there is) does the same. Nothing is
// left hidden, and nothing is undone only in part.
TEST(SetAside, ASaveCarriedOffByTheSetAsideGoesBackUnderItsName) {
  struct Work {
    const char* what;
    std::vector<std::string> steps;
    const char* save;  // KTM_HELPER_SAVE: the set-aside's rename and the name saved
    DiskState before;
  } works[] = {
      {"deleted", {"d c", "m a b"}, "rename 1 c", {{"a", "a\n"}, {"c", "committed c\n"}}},
      {"moved along a chain", {"m b c", "m a b"}, "rename 2 a", {{"a", "a\n"}, {"b", "b\n"}}},
  };
  const std::vector<std::pair<const char*, long>> cuts = {{"", 0}, {"rename", 2}, {"rename", 3}, {"sync", 2}, {"sync", 3}};
  int killed = 0;
  for (const auto& w : works)
    for (bool storeLost : {false, true})
      for (const auto& [kind, nth] : cuts) {
        SCOPED_TRACE(std::string(w.what) + (nth ? std::string(", killed at ") + kind + " " + std::to_string(nth) : "") +
                     (storeLost ? ", store lost" : ""));
        vtest::TempDir dir, state;
        const std::string env = "XDG_STATE_HOME=" + state.path();
        for (const auto& [name, text] : w.before) Touch(dir.sub(name), text);
        std::vector<std::string> args = {"commit-steps", dir.path()}, vars = {env, std::string("KTM_HELPER_SAVE=") + w.save};
        args.insert(args.end(), w.steps.begin(), w.steps.end());
        if (nth) vars.insert(vars.end(), {"VARNEL_KILL_KIND=" + std::string(kind), "VARNEL_KILL_AT=" + std::to_string(nth)});
        Child commit = Spawn(args, vars);
        std::string answer = commit.ReadAll();
        if (WIFSIGNALED(commit.Wait())) ++killed;
        else EXPECT_EQ(answer, "committed 0\n") << "a commit that carried off a save went on";
        if (storeLost) vtest::RemoveTree(state.path() + "/varnel");
        RunHelper({"list", dir.path()}, {env});
        DiskState expect = w.before;
        expect[std::string(w.save).substr(std::string(w.save).rfind(' ') + 1)] = "theirs\n";
        EXPECT_EQ(Disk(dir.path()), expect);
      }
  EXPECT_GT(killed, 0);
}

// The put-back itself killed at any of its renames: the next listing goes on
// from where it stopped, and every file ends under its old name.
TEST(SetAside, APutBackKilledHalfWayIsFinishedByTheNext) {
  const int n = 30;
  struct Case {
    const Shape* shape;
    long cut;                 // the commit's rename it is killed at
    std::vector<long> kills;  // the put-back's renames it is killed at in turn
  } cases[] = {
      // 14 placed moves go back first, then the 30 set-aside entries: kills in either pass and between.
      {&kSwaps, n + n / 2, {1, 7, 14, 15, 30, 44}},
      // 14 files moved straight: each goes to its temporary name, then back to its own.
      {&kDirect, n / 2, {1, 7, 14, 15, 21, 28}},
  };
  for (const auto& c : cases)
    for (long at : c.kills) {
      SCOPED_TRACE(std::string(c.shape->name) + ": put-back killed at rename " + std::to_string(at));
      vtest::TempDir dir, state;
      const std::string env = "XDG_STATE_HOME=" + state.path();
      for (const auto& [name, content] : Originals(n)) Touch(dir.sub(name), content);
      std::vector<std::string> args = {"commit-steps", dir.path()};
      for (const auto& s : c.shape->steps(n)) args.push_back(s);
      Child commit = Spawn(args, {env, "VARNEL_KILL_AT=" + std::to_string(c.cut), "VARNEL_KILL_KIND=rename"});
      commit.ReadAll();
      ASSERT_TRUE(WIFSIGNALED(commit.Wait()));
      vtest::RemoveTree(state.path() + "/varnel");
      Child put = Spawn({"list", dir.path()}, {env, "VARNEL_SYS_FAULT=rename:" + std::to_string(at) + ":kill"});
      put.ReadAll();
      EXPECT_TRUE(WIFSIGNALED(put.Wait())) << "the put-back makes that many renames";
      RunHelper({"list", dir.path()}, {env});
      EXPECT_EQ(Disk(dir.path()), Originals(n));
    }
}

// The put-back itself stopped at one of its renames (the store lost): it
// holds its journal, so another process's listing leaves the folder to it,
// shows no temporary name, and neither that one's commit in the folder nor a
// plain creation waits for it. Continued, it ends the put-back whole beside
// what the others made.
TEST(SetAside, APutBackStoppedHalfWayLeavesTheOthersAtWorkAndEndsWhole) {
  const int n = 14;
  for (long at : {1L, 7L, 15L}) {
    SCOPED_TRACE("put-back stopped at rename " + std::to_string(at));
    vtest::TempDir dir, state;
    const std::string env = "XDG_STATE_HOME=" + state.path();
    for (const auto& [name, content] : Originals(n)) Touch(dir.sub(name), content);
    std::vector<std::string> args = {"commit-steps", dir.path()};
    for (const auto& s : kSwaps.steps(n)) args.push_back(s);
    Child commit = Spawn(args, {env, "VARNEL_KILL_AT=" + std::to_string(n + n / 2), "VARNEL_KILL_KIND=rename"});
    commit.ReadAll();
    ASSERT_TRUE(WIFSIGNALED(commit.Wait()));
    vtest::RemoveTree(state.path() + "/varnel");
    Child put = Spawn({"list", dir.path()}, {env, "VARNEL_SYS_FAULT=rename:" + std::to_string(at) + ":stop"});
    int status = 0;
    ASSERT_EQ(waitpid(put.pid, &status, WUNTRACED), put.pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the put-back makes that many renames";
    std::string listed = RunHelper({"list-or-error", dir.path()}, {env});
    EXPECT_EQ(listed.rfind("ok\n", 0), 0u) << listed;
    EXPECT_EQ(listed.find(".varnel-txn-"), std::string::npos);
    EXPECT_EQ(RunHelper({"commit-steps", dir.path(), "c theirs"}, {env}), "committed 1\n");
    EXPECT_EQ(RunHelper({"try", "create", dir.sub("plain")}, {env}), "0\n");
    ::kill(put.pid, SIGCONT);
    put.ReadAll();
    put.Wait();
    RunHelper({"list", dir.path()}, {env});
    DiskState want = Originals(n);
    want["theirs"] = want["plain"] = "";
    EXPECT_EQ(Disk(dir.path()), want);
  }
}

// Two links of one file, one moved to a free name and the other onto the name
// it left: the name holds that inode before and after, so only where the other
// link is tells what was moved. Killed at each rename (or at the end, all
// placed) and the store lost, a listing puts both names back.
TEST(SetAside, LinksOfOneFileMovedOntoEachOthersNamesArePutBack) {
  const std::vector<std::string> steps = {"m a c", "m b a"};
  struct Cut {
    const char* what;
    const char* kind;
    int nth;
  } cuts[] = {
      {"before any rename", "rename", 1},
      {"one moved to the free name", "rename", 2},
      {"the other set aside", "rename", 3},
      {"both placed", "fsync", 1},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.what);
    vtest::TempDir dir, state;
    const std::string env = "XDG_STATE_HOME=" + state.path();
    Touch(dir.sub("a"), "x");
    ASSERT_EQ(link(dir.sub("a").c_str(), dir.sub("b").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.sub("a").c_str(), &st), 0);
    std::vector<std::string> args = {"commit-steps", dir.path()};
    args.insert(args.end(), steps.begin(), steps.end());
    Child c = Spawn(args, {env, "VARNEL_KILL_AT=" + std::to_string(cut.nth), std::string("VARNEL_KILL_KIND=") + cut.kind});
    c.ReadAll();
    ASSERT_TRUE(WIFSIGNALED(c.Wait()));
    vtest::RemoveTree(state.path() + "/varnel");
    RunHelper({"list", dir.path()}, {env});
    EXPECT_EQ(Disk(dir.path()), (DiskState{{"a", "x"}, {"b", "x"}}));
    struct stat now;
    for (const char* n : {"a", "b"})
      EXPECT_TRUE(stat(dir.sub(n).c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_nlink == 2) << n;
  }
}

// One folder reached by two paths (a link to it) gets a journal per path: a
// swap spelt through both, killed once one entry is placed and the store lost,
// is put back whole by one listing, whichever journal it reads first (the
// order is the folder's, so the case runs a few times).
TEST(SetAside, ASwapThroughTwoPathsOfOneFolderIsPutBackByOneListing) {
  const std::vector<std::string> steps = {"m D/a D/t", "m L/b L/a", "m D/t L/b"};
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    vtest::TempDir dir, state;
    const std::string env = "XDG_STATE_HOME=" + state.path();
    ASSERT_EQ(mkdir(dir.sub("D").c_str(), 0755), 0);
    Touch(dir.sub("D/a"), "a");
    Touch(dir.sub("D/b"), "b");
    ASSERT_EQ(symlink("D", dir.sub("L").c_str()), 0);
    std::vector<std::string> args = {"commit-steps", dir.path()};
    args.insert(args.end(), steps.begin(), steps.end());
    // Both set aside, then the first placed: killed at the second placing.
    Child c = Spawn(args, {env, "VARNEL_KILL_AT=4", "VARNEL_KILL_KIND=rename"});
    c.ReadAll();
    ASSERT_TRUE(WIFSIGNALED(c.Wait()));
    vtest::RemoveTree(state.path() + "/varnel");
    EXPECT_EQ(RunHelper({"list", dir.sub("D")}, {env}), "a\nb\n");
    EXPECT_EQ(Disk(dir.sub("D")), (DiskState{{"a", "a"}, {"b", "b"}}));
  }
}

// Where nothing can be done: the name was taken meanwhile. The entry stays
// under its temporary name, the listing does not show it, and both names are
// reported in plain words; the outsider's file is left as it is.
TEST(SetAside, ANameTakenMeanwhileIsReportedAndNothingIsOverwritten) {
  vtest::TempDir dir, state;
  const std::string env = "XDG_STATE_HOME=" + state.path();
  for (int i = 0; i < 20; ++i) Touch(dir.sub("f" + std::to_string(i)), "c" + std::to_string(i));
  std::vector<std::string> args = {"commit-steps", dir.path()};
  for (int i = 0; i < 20; ++i) args.push_back("m f" + std::to_string(i) + " g" + std::to_string(i));
  Child c = Spawn(args, {env, "VARNEL_KILL_AT=10", "VARNEL_KILL_KIND=rename"});
  c.ReadAll();
  ASSERT_TRUE(WIFSIGNALED(c.Wait()));
  vtest::RemoveTree(state.path() + "/varnel");
  Touch(dir.sub("f3"), "theirs");
  std::string out = RunHelper({"list", dir.path()}, {env}, true);
  EXPECT_NE(out.find("f3 exists now"), std::string::npos) << out;
  DiskState disk = Disk(dir.path());
  EXPECT_EQ(disk["f3"], "theirs");
  std::string kept;
  for (const auto& e : disk)
    if (e.first.rfind(".varnel-txn-", 0) == 0 && e.second == "c3") kept = e.first;
  ASSERT_FALSE(kept.empty()) << "f3's own contents are kept";
  EXPECT_NE(out.find(kept), std::string::npos) << "the report names where: " << out;
  EXPECT_EQ(out.find(kept + "\n"), std::string::npos) << "the listing does not show it";
  for (int i = 0; i < 20; ++i)
    if (i != 3) {
      EXPECT_EQ(disk["f" + std::to_string(i)], "c" + std::to_string(i)) << i;
    }
}

}  // namespace
