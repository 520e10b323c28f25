// A damaged hive is kept aside byte for byte, reported in one line, and
// replaced by a fresh one; an unusable path is reported and left alone.
#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "Descriptors.h"
#include "RegistryFixture.h"

namespace {

using HiveDamage = RegistryTest;

std::vector<std::string> AsideFiles(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).find("hive.sqlite.damaged-") == 0 &&
          std::string(e->d_name).find("-wal") == std::string::npos)
        out.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return out;
}

size_t Lines(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

struct DamageRow {
  const char* name;
  std::string (*make)(const std::string& hive);  // writes the damaged file, returns its bytes
};

std::string WriteGarbage(const std::string& hive) {
  std::string bytes = "this is not a database, just some text that happens to be here\n";
  std::ofstream(hive, std::ios::binary) << bytes;
  return bytes;
}

std::string WriteForeignDatabase(const std::string& hive) {
  sqlite3* db = nullptr;
  sqlite3_open(hive.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE notes(t TEXT); INSERT INTO notes VALUES('mine')", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return ReadFile(hive);
}

// A real hive with values, cut down to its first page.
std::string WriteTruncatedHive(const std::string& hive) {
  HKEY k = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  std::u16string big(3000, u'x');
  for (int i = 0; i < 20; ++i) {
    std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(big.c_str()), big.size() * 2 + 2);
  }
  RegCloseKey(k);
  vreg::CloseHive();
  EXPECT_EQ(truncate(hive.c_str(), 4096), 0);
  return ReadFile(hive);
}

// A hive whose indexes no longer match its tables: every page reads well, but
// lookups miss the keys that are there and writes would add second copies.
std::string WriteIndexDamagedHive(const std::string& hive) {
  std::string bytes = ReadFile(INDEX_DAMAGED_HIVE);
  std::ofstream(hive, std::ios::binary) << bytes;
  return bytes;
}

// A hive's mark and tables, but in another journal mode than every hive is
// written in: switching it would rewrite its header before it is kept aside.
std::string WriteOtherJournalHive(const std::string& hive) {
  sqlite3* db = nullptr;
  sqlite3_open(hive.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA application_id=1448232263;"
                   "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER, name BLOB, fold BLOB);",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return ReadFile(hive);
}

// A file that holds nothing yet, but whose header names a freelist page past
// its end: a hive set up inside it would fail its check at the next opening
// and lose what was stored meanwhile.
std::string WriteBrokenEmptyHeader(const std::string& hive) {
  std::string bytes = ReadFile(BROKEN_FREELIST_HIVE);
  std::ofstream(hive, std::ios::binary) << bytes;
  return bytes;
}

class DamagedHive : public RegistryTest, public ::testing::WithParamInterface<DamageRow> {};

TEST_P(DamagedHive, IsKeptAsideReportedOnceAndReplaced) {
  ASSERT_EQ(mkdir((dir_.path() + "/varnel").c_str(), 0700), 0);
  std::string original = GetParam().make(HiveFile());
  vreg::CloseHive();

  StderrCapture err;
  HKEY k = nullptr;
  // The program starts: the setting reads as missing, and a new setting can be stored.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\ZOZ Azev Application", 0, KEY_READ, &k),
            ERROR_FILE_NOT_FOUND);
  k = Create(u"Software\\ZOZ Azev Application\\Varnel\\ZOZ Azev");
  EXPECT_EQ(SetString(k, u"FolderLocation", u"/home/ann/demo"), ERROR_SUCCESS);
  RegCloseKey(k);
  std::string report = err.Finish();

  std::vector<std::string> aside = AsideFiles(dir_.path() + "/varnel");
  ASSERT_EQ(aside.size(), 1u) << report;
  std::string kept = ReadFile(aside[0]);
  EXPECT_EQ(kept.size(), original.size());
  EXPECT_TRUE(kept == original) << "the file kept aside differs from the damaged one";
  EXPECT_EQ(Lines(report), 1u) << report;
  EXPECT_NE(report.find("damaged"), std::string::npos) << report;
  EXPECT_NE(report.find(aside[0]), std::string::npos) << report;

  vreg::CloseHive();
  k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\ZOZ Azev Application\\Varnel\\ZOZ Azev", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  EXPECT_EQ(GetString(k, u"FolderLocation"), u"/home/ann/demo");
  RegCloseKey(k);
  EXPECT_EQ(AsideFiles(dir_.path() + "/varnel").size(), 1u);  // the new hive is sound: nothing more set aside
}

// The connection that found the file damaged is closed for real before the
// file is kept aside: nothing of it stays open in this process.
TEST_P(DamagedHive, NothingOfTheFileKeptAsideStaysOpen) {
  ASSERT_EQ(mkdir((dir_.path() + "/varnel").c_str(), 0700), 0);
  GetParam().make(HiveFile());
  vreg::CloseHive();
  {
    StderrCapture err;
    HKEY k = Create(u"Software\\ZOZ Azev Application");
    EXPECT_EQ(SetString(k, u"FolderLocation", u"/home/ann/demo"), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  std::vector<std::string> aside = AsideFiles(dir_.path() + "/varnel");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(vtest::OpenPathsUnder(aside[0]), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedHive,
                         ::testing::Values(DamageRow{"garbage", WriteGarbage},
                                           DamageRow{"foreign", WriteForeignDatabase},
                                           DamageRow{"truncated", WriteTruncatedHive},
                                           DamageRow{"indexes", WriteIndexDamagedHive},
                                           DamageRow{"journal", WriteOtherJournalHive},
                                           DamageRow{"empty_broken_header", WriteBrokenEmptyHeader}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HiveDamage, SecondDamageGetsItsOwnAsideName) {
  ASSERT_EQ(mkdir((dir_.path() + "/varnel").c_str(), 0700), 0);
  for (int round = 0; round < 2; ++round) {
    vreg::CloseHive();
    WriteGarbage(HiveFile());
    StderrCapture err;
    HKEY k = Create(u"Software\\X");
    RegCloseKey(k);
  }
  EXPECT_EQ(AsideFiles(dir_.path() + "/varnel").size(), 2u);
}

TEST_F(HiveDamage, UnusablePathIsLeftAloneAndReadsFailCleanly) {
  // A folder where the hive file should be: not a hive, and not ours to move.
  ASSERT_EQ(mkdir((dir_.path() + "/varnel").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(HiveFile().c_str(), 0700), 0);
  StderrCapture err;
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\ZOZ Azev Application", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(k, nullptr);
  std::string report = err.Finish();
  EXPECT_EQ(Lines(report), 1u) << report;
  EXPECT_NE(report.find(HiveFile()), std::string::npos) << report;
  struct stat st;
  ASSERT_EQ(stat(HiveFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(AsideFiles(dir_.path() + "/varnel").empty());
}

}  // namespace

namespace {

// A foreign database in WAL mode whose last rows are still in its log: what is
// kept aside must still hold them.
TEST_F(HiveDamage, KeptAsideWithItsWriteAheadLog) {
  ASSERT_EQ(mkdir((dir_.path() + "/varnel").c_str(), 0700), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(HiveFile().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE notes(t TEXT);", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO notes VALUES('only in the log')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close(db);
  std::string wal = ReadFile(HiveFile() + "-wal");
  ASSERT_FALSE(wal.empty());

  {
    StderrCapture err;
    HKEY k = Create(u"Software\\X");
    RegCloseKey(k);
  }
  std::vector<std::string> aside = AsideFiles(dir_.path() + "/varnel");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(ReadFile(aside[0] + "-wal") == wal) << "the log kept aside differs from the damaged one's";
  db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(aside[0].c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM notes WHERE t = 'only in the log'", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1) << "the foreign database lost its last row";
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
