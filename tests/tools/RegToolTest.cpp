// `reg` run as a separate process over the test's own hive: output in the
// Windows manner, exit codes, refusals without /f when nobody can answer,
// and data that reaches the registry exactly as Varnel reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <registry/Hive.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"


namespace {

using vtest::Result;

// Runs reg with args; standard input is /dev/null (not a terminal).
Result Reg(std::vector<std::string> args) {
  args.insert(args.begin(), REG_TOOL_PATH);
  return vtest::RunProcess(std::move(args));
}

const std::string kKey = "HKCU\\Software\\ZOZ Azev Application\\Varnel\\ZOZ Azev";
const std::string kFull = "HKEY_CURRENT_USER\\Software\\ZOZ Azev Application\\Varnel\\ZOZ Azev";
const std::string kNotFound = "ERROR: The system was unable to find the specified registry key or value.\n";

class RegTool : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    vreg::CloseHive();
  }
  void TearDown() override {
    vreg::CloseHive();
    setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
  }
  vtest::TempDir dir_{"varnel-reg"};
  std::string old_;
};

TEST_F(RegTool, AddThenQueryInTheWindowsLayout) {
  Result add = Reg({"add", kKey, "/v", "FolderLocation", "/t", "REG_SZ", "/d", "/home/ann/demo"});
  EXPECT_EQ(add.code, 0) << add.err;
  EXPECT_EQ(add.out, "The operation completed successfully.\n");
  for (const std::string& key : {kKey, kFull, std::string("hkcu\\software\\zoz azev application\\varnel\\zoz azev\\")}) {
    Result q = Reg({"query", key, "/v", "folderlocation"});
    EXPECT_EQ(q.code, 0) << q.err;
    std::string shown = key == kKey || key == kFull ? kFull : "HKEY_CURRENT_USER\\software\\zoz azev application\\varnel\\zoz azev";
    EXPECT_EQ(q.out, "\n" + shown + "\n    FolderLocation    REG_SZ    /home/ann/demo\n\n");
  }
}

TEST_F(RegTool, PresetReachesTheProgramAsRegSzWithItsZero) {
  std::string path = "/home/ann/my demo; $(rm -rf x) \xc3\xa9t\xc3\xa9";
  ASSERT_EQ(Reg({"add", kKey, "/v", "FolderLocation", "/d", path}).code, 0);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\ZOZ Azev Application\\Varnel\\ZOZ Azev", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  WCHAR buf[256];
  DWORD size = sizeof buf, type = 0;
  ASSERT_EQ(RegQueryValueExW(k, u"FolderLocation", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size),
            ERROR_SUCCESS);
  RegCloseKey(k);
  std::u16string expected = u"/home/ann/my demo; $(rm -rf x) \u00e9t\u00e9";
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, (expected.size() + 1) * 2);
  EXPECT_EQ(std::u16string(buf), expected);
  // And back out unchanged, bytes that are not UTF-8 included.
  std::string odd = "/srv/caf\xe9";
  ASSERT_EQ(Reg({"add", kKey, "/v", "Odd", "/d", odd}).code, 0);
  EXPECT_EQ(Reg({"query", kKey, "/v", "Odd"}).out, "\n" + kFull + "\n    Odd    REG_SZ    " + odd + "\n\n");
}

TEST_F(RegTool, WithoutForceAndNoTerminalItRefusesAndKeepsTheValue) {
  ASSERT_EQ(Reg({"add", kKey, "/v", "FolderLocation", "/d", "/old"}).code, 0);
  Result add = Reg({"add", kKey, "/v", "FolderLocation", "/d", "/new"});
  EXPECT_EQ(add.code, 1);
  EXPECT_NE(add.err.find("/f"), std::string::npos) << add.err;
  Result del = Reg({"delete", kKey, "/v", "FolderLocation"});
  EXPECT_EQ(del.code, 1);
  EXPECT_NE(del.err.find("/f"), std::string::npos) << del.err;
  EXPECT_NE(Reg({"query", kKey, "/v", "FolderLocation"}).out.find("REG_SZ    /old\n"), std::string::npos);

  EXPECT_EQ(Reg({"add", kKey, "/v", "FolderLocation", "/d", "/new", "/f"}).code, 0);
  EXPECT_NE(Reg({"query", kKey, "/v", "FolderLocation"}).out.find("REG_SZ    /new\n"), std::string::npos);
  Result gone = Reg({"delete", kKey, "/v", "FolderLocation", "/f"});
  EXPECT_EQ(gone.code, 0) << gone.err;
  Result q = Reg({"query", kKey, "/v", "FolderLocation"});
  EXPECT_EQ(q.code, 1);
  EXPECT_EQ(q.err, kNotFound);
}

TEST_F(RegTool, AtATerminalItAsks) {
  ASSERT_EQ(Reg({"add", kKey, "/v", "FolderLocation", "/d", "/old"}).code, 0);
  for (const char* answer : {"no\n", "yes\n"}) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(REG_TOOL_PATH, REG_TOOL_PATH, "add", kKey.c_str(), "/v", "FolderLocation", "/d", "/new", nullptr);
      _exit(127);
    }
    // Wait for the question, then answer it.
    std::string seen;
    char buf[256];
    while (seen.find("(Yes/No)?") == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      ASSERT_GT(poll(&p, 1, 30000), 0) << "no prompt: " << seen;
      ssize_t n = read(master, buf, sizeof buf);
      ASSERT_GT(n, 0) << seen;
      seen.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(seen.find("Value FolderLocation exists, overwrite"), std::string::npos) << seen;
    ASSERT_EQ(write(master, answer, strlen(answer)), static_cast<ssize_t>(strlen(answer)));
    while (read(master, buf, sizeof buf) > 0) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    bool yes = answer[0] == 'y';
    EXPECT_EQ(WEXITSTATUS(status), yes ? 0 : 1);
    EXPECT_NE(Reg({"query", kKey, "/v", "FolderLocation"}).out.find(yes ? "/new\n" : "/old\n"), std::string::npos);
  }
}

TEST_F(RegTool, QueryKeyListsValuesAndSubkeys) {
  ASSERT_EQ(Reg({"add", kKey, "/v", "FolderLocation", "/d", "/a"}).code, 0);
  ASSERT_EQ(Reg({"add", kKey, "/v", "Count", "/t", "REG_DWORD", "/d", "42"}).code, 0);
  ASSERT_EQ(Reg({"add", kKey, "/ve", "/d", "dflt"}).code, 0);
  Result q = Reg({"query", "HKCU\\Software\\ZOZ Azev Application\\Varnel"});
  EXPECT_EQ(q.out, "\nHKEY_CURRENT_USER\\Software\\ZOZ Azev Application\\Varnel\n\n" + kFull + "\n\n");
  q = Reg({"query", kKey});
  EXPECT_EQ(q.out, "\n" + kFull +
                       "\n    FolderLocation    REG_SZ    /a\n    Count    REG_DWORD    0x2a\n"
                       "    (Default)    REG_SZ    dflt\n\n");
}

// Numbers are decimal, or hex after 0x, as the usage says: a leading zero is
// not octal, and signs and blanks are refused rather than wrapped around.
TEST_F(RegTool, NumbersAreDecimalOrHexOnly) {
  const struct {
    const char* type;
    const char* data;
    const char* shown;  // null: refused
  } rows[] = {
      {"REG_DWORD", "010", "0xa"},        {"REG_DWORD", "0x10", "0x10"},  {"REG_QWORD", "0X1f", "0x1f"},
      {"REG_DWORD", "4294967295", "0xffffffff"}, {"REG_DWORD", "4294967296", nullptr},
      {"REG_QWORD", " -1", nullptr},      {"REG_DWORD", "+5", nullptr},   {"REG_DWORD", " 7", nullptr},
      {"REG_QWORD", "0x", nullptr},       {"REG_DWORD", "0x-1", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " '" + row.data + "'");
    Result add = Reg({"add", kKey, "/v", "N", "/t", row.type, "/d", row.data, "/f"});
    Result q = Reg({"query", kKey, "/v", "N"});
    if (!row.shown) {
      EXPECT_EQ(add.code, 1);
      EXPECT_EQ(add.err.rfind("ERROR: Invalid syntax.", 0), 0u) << add.err;
      EXPECT_EQ(q.code, 1) << q.out;
    } else {
      EXPECT_EQ(add.code, 0) << add.err;
      EXPECT_EQ(q.out, "\n" + kFull + "\n    N    " + row.type + "    " + row.shown + "\n\n");
    }
    Reg({"delete", kKey, "/v", "N", "/f"});
  }
}

// Deleting a fixed key is refused before anything below it goes: the
// program's setting under Software survives the refusal.
TEST_F(RegTool, RefusedDeleteOfSoftwareKeepsEverythingBelowIt) {
  ASSERT_EQ(Reg({"add", kKey, "/v", "FolderLocation", "/d", "/home/ann/demo"}).code, 0);
  for (const char* key : {"HKCU\\Software", "hkcu\\SOFTWARE\\"}) {
    Result del = Reg({"delete", key, "/f"});
    EXPECT_EQ(del.code, 1);
    EXPECT_EQ(del.err, "ERROR: Access is denied.\n") << key;
    EXPECT_EQ(Reg({"query", kKey, "/v", "FolderLocation"}).out,
              "\n" + kFull + "\n    FolderLocation    REG_SZ    /home/ann/demo\n\n")
        << key;
  }
}

// The hive sets no depth limit, so walking a tree must not use stack per
// level: a tree as deep as Windows allows (512) is queried with the usual
// stack, and a deeper one deleted under a small stack.
TEST_F(RegTool, DeepTreesAreQueriedAndDeletedWithoutRecursion) {
  auto chain = [](int depth) {
    std::string k = "HKCU\\Software\\deep";
    for (int i = 0; i < depth; ++i) k += "\\k";
    return k;
  };
  ASSERT_EQ(Reg({"add", chain(500), "/v", "Leaf", "/d", "bottom", "/f"}).code, 0);
  Result q = Reg({"query", "HKCU\\Software\\deep", "/s"});
  EXPECT_EQ(q.code, 0) << q.err;
  std::string deepest = "HKEY_CURRENT_USER" + chain(500).substr(4) + "\n    Leaf    REG_SZ    bottom\n";
  EXPECT_NE(q.out.find(deepest), std::string::npos) << q.out.size() << " bytes of output";

  ASSERT_EQ(Reg({"add", chain(3000), "/f"}).code, 0);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &small), 0);
  Result del = Reg({"delete", "HKCU\\Software\\deep", "/f"});
  setrlimit(RLIMIT_STACK, &saved);
  EXPECT_EQ(del.code, 0) << del.err;
  Result gone = Reg({"query", "HKCU\\Software\\deep"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.err, kNotFound);
}

struct ErrorRow {
  std::vector<std::string> args;
  const char* errStart;
};

class RegToolErrors : public RegTool, public ::testing::WithParamInterface<ErrorRow> {};

TEST_P(RegToolErrors, ExitOneWithAClearMessage) {
  Result r = Reg(GetParam().args);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(GetParam().errStart, 0), 0u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegToolErrors,
    ::testing::Values(ErrorRow{{"query", "HKCU\\Software\\Missing"}, kNotFound.c_str()},
                      ErrorRow{{"query", "HKCU\\Software", "/v", "Missing"}, kNotFound.c_str()},
                      ErrorRow{{"delete", "HKCU\\Software", "/v", "Missing", "/f"}, kNotFound.c_str()},
                      ErrorRow{{"query", "HKLM\\Software"}, "ERROR: Invalid key name."},
                      ErrorRow{{"query", "HKCU\\Software\\\\x"}, "ERROR: Invalid key name."},
                      ErrorRow{{"add", kKey, "/v"}, "ERROR: Invalid syntax."},
                      ErrorRow{{"add", kKey, "/v", "N", "/t", "REG_DWORD", "/d", "many"}, "ERROR: Invalid syntax."},
                      ErrorRow{{"add", kKey, "/v", "N", "/t", "REG_WHATEVER"}, "ERROR: Invalid syntax."},
                      ErrorRow{{"query", kKey, "/bogus"}, "ERROR: Invalid syntax."},
                      ErrorRow{{"copy", kKey}, "ERROR: Invalid syntax."},
                      ErrorRow{{"delete", "HKCU\\Software", "/f"}, "ERROR: Access is denied."}));

TEST_F(RegTool, UsageSaysWhatHappensWithoutForce) {
  Result r = Reg({"/?"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("REG ADD"), std::string::npos);
  EXPECT_NE(r.out.find("only when input is a terminal; otherwise it refuses\n"), std::string::npos);
  EXPECT_EQ(Reg({}).code, 1);
}

}  // namespace
