// The statement wrapper that the transaction store and the hive share: what a
// bound value becomes, what a failed prepare or bind does, and that the cache
// of statements hands back a statement reset and unbound and closes for real.
#include <gtest/gtest.h>
#include <sqlite/Stmt.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "Descriptors.h"
#include "TempDir.h"

namespace {

using vsql::Stmt;

class StmtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    ASSERT_TRUE(vsql::Exec(db_, "PRAGMA journal_mode=WAL; CREATE TABLE t(k INTEGER PRIMARY KEY, v)"));
  }
  void TearDown() override { vsql::CloseDb(db_); }

  int64_t Rows() {
    Stmt st(db_, "SELECT count(*) FROM t");
    return st.Step() == SQLITE_ROW ? st.Int(0) : -1;
  }
  // The connection's prepared statements, cached ones included.
  int Statements() {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s)) ++n;
    return n;
  }
  bool AnyRunning() {
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s))
      if (sqlite3_stmt_busy(s)) return true;
    return false;
  }

  vtest::TempDir dir_{"varnel-sqlite"};
  std::string path_ = dir_.sub("t.db");
  sqlite3* db_ = nullptr;
};

// What SQL sees of each kind of bound value.
TEST_F(StmtTest, BoundValuesAsSqlSeesThem) {
  struct Row {
    const char* what;
    void (*bind)(Stmt&);
    const char* quoted;
  } rows[] = {
      {"the lowest integer", [](Stmt& s) { s.Bind(1, int64_t{INT64_MIN}); }, "-9223372036854775808"},
      {"bytes with a zero inside", [](Stmt& s) { s.Bind(1, std::string("a\0\xff", 3)); }, "X'6100FF'"},
      {"no bytes: an empty blob, not NULL", [](Stmt& s) { s.Bind(1, std::string()); }, "X''"},
      {"UTF-16 beyond the BMP", [](Stmt& s) { s.Bind(1, std::u16string_view(u"\u00e9\U0001F600")); },
       "X'E9003DD800DE'"},
      {"an empty UTF-16 view without data", [](Stmt& s) { s.Bind(1, std::u16string_view()); }, "X''"},
      {"no bytes from no pointer", [](Stmt& s) { s.BindBytes(1, nullptr, 0); }, "X''"},
      {"text", [](Stmt& s) { s.BindText(1, "na\xc3\xafve"); }, "'na\xc3\xafve'"},
      {"kept bytes with a zero inside",
       [](Stmt& s) {
         static const std::string v("a\0\xff", 3);
         s.BindKept(1, v);
       },
       "X'6100FF'"},
      {"no kept bytes: an empty blob, not NULL",
       [](Stmt& s) {
         static const std::string v;
         s.BindKept(1, v);
       },
       "X''"},
      {"kept text",
       [](Stmt& s) {
         static const std::string v("na\xc3\xafve");
         s.BindTextKept(1, v);
       },
       "'na\xc3\xafve'"},
      {"NULL", [](Stmt& s) { s.BindNull(1); }, "NULL"},
  };
  for (const Row& row : rows) {
    Stmt st(db_, "SELECT quote(?1)");
    row.bind(st);
    ASSERT_EQ(st.Step(), SQLITE_ROW) << row.what;
    EXPECT_EQ(st.Blob(0), row.quoted) << row.what;
  }
}

// A value stored and read back through the column readers.
TEST_F(StmtTest, StoredValuesReadBack) {
  struct Row {
    const char* what;
    void (*bind)(Stmt&);
    void (*check)(const Stmt&);
  } rows[] = {
      {"bytes", [](Stmt& s) { s.Bind(1, std::string("a\0b", 3)); },
       [](const Stmt& s) {
         EXPECT_EQ(s.Blob(0), std::string("a\0b", 3));
         EXPECT_FALSE(s.IsNull(0));
       }},
      {"empty bytes", [](Stmt& s) { s.Bind(1, std::string()); },
       [](const Stmt& s) {
         EXPECT_EQ(s.Blob(0), "");
         EXPECT_FALSE(s.IsNull(0));
       }},
      {"NULL", [](Stmt& s) { s.BindNull(1); },
       [](const Stmt& s) {
         EXPECT_TRUE(s.IsNull(0));
         EXPECT_EQ(s.Blob(0), "");
       }},
      {"UTF-16", [](Stmt& s) { s.Bind(1, std::u16string_view(u"K\u00e9y\U0001F600")); },
       [](const Stmt& s) { EXPECT_EQ(s.Utf16(0), u"K\u00e9y\U0001F600"); }},
      {"empty UTF-16", [](Stmt& s) { s.Bind(1, std::u16string_view()); },
       [](const Stmt& s) {
         EXPECT_EQ(s.Utf16(0), u"");
         EXPECT_FALSE(s.IsNull(0));
       }},
      {"the highest integer", [](Stmt& s) { s.Bind(1, int64_t{INT64_MAX}); },
       [](const Stmt& s) { EXPECT_EQ(s.Int(0), INT64_MAX); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(vsql::Exec(db_, "DELETE FROM t"));
    Stmt ins(db_, "INSERT INTO t(k, v) VALUES(1, ?1)");
    row.bind(ins);
    ASSERT_TRUE(ins.Run());
    Stmt sel(db_, "SELECT v FROM t WHERE k = 1");
    ASSERT_EQ(sel.Step(), SQLITE_ROW);
    row.check(sel);
  }
}

// A statement that does not prepare, or a value that does not bind, is
// reported by Step, and the statement does not run with NULL in its place.
TEST_F(StmtTest, AFailedPrepareOrBindIsReportedAndNothingRuns) {
  struct Row {
    const char* what;
    bool connection;
    int lengthLimit;  // 0: the connection's own
    const char* sql;
    void (*bind)(Stmt&);
    int rc;
  } rows[] = {
      {"a statement that does not prepare", true, 0, "INSERT INTO nowhere VALUES(?1)",
       [](Stmt& s) { s.Bind(1, int64_t{1}); }, SQLITE_ERROR},
      {"no connection (no usable hive)", false, 0, "INSERT INTO t(v) VALUES(?1)",
       [](Stmt& s) { s.Bind(1, int64_t{1}); }, SQLITE_MISUSE},
      {"a parameter the statement does not have", true, 0, "INSERT INTO t(v) VALUES(?1)",
       [](Stmt& s) { s.Bind(2, int64_t{5}); }, SQLITE_RANGE},
      {"a good bind after a failed one", true, 0, "INSERT INTO t(v) VALUES(?1)",
       [](Stmt& s) { s.Bind(2, int64_t{5}).Bind(1, int64_t{7}); }, SQLITE_RANGE},
      {"bytes over the length limit", true, 16, "INSERT INTO t(v) VALUES(?1)",
       [](Stmt& s) { s.Bind(1, std::string(17, 'x')); }, SQLITE_TOOBIG},
      {"UTF-16 over the length limit", true, 16, "INSERT INTO t(v) VALUES(?1)",
       [](Stmt& s) { s.Bind(1, std::u16string(9, u'x')); }, SQLITE_TOOBIG},
      {"text over the length limit", true, 16, "INSERT INTO t(v) VALUES(?1)",
       [](Stmt& s) { s.BindText(1, std::string(17, 'x')); }, SQLITE_TOOBIG},
      {"kept bytes over the length limit", true, 16, "INSERT INTO t(v) VALUES(?1)",
       [](Stmt& s) {
         static const std::string v(17, 'x');
         s.BindKept(1, v);
       },
       SQLITE_TOOBIG},
      {"kept text over the length limit", true, 16, "INSERT INTO t(v) VALUES(?1)",
       [](Stmt& s) {
         static const std::string v(17, 'x');
         s.BindTextKept(1, v);
       },
       SQLITE_TOOBIG},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int limit = sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1);
    if (row.lengthLimit) sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, row.lengthLimit);
    {
      Stmt st(row.connection ? db_ : nullptr, row.sql);
      row.bind(st);
      EXPECT_EQ(st.Step(), row.rc);
      EXPECT_FALSE(st.Run());
    }
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, limit);
    EXPECT_EQ(Rows(), 0) << "the statement ran";
  }
}

// Reset readies a statement for another run with nothing bound, a failed bind included.
TEST_F(StmtTest, ResetUnbindsAndClearsAFailedBind) {
  Stmt ins(db_, "INSERT INTO t(k, v) VALUES(?1, ?2)");
  ins.Bind(3, int64_t{1});
  EXPECT_EQ(ins.Step(), SQLITE_RANGE);
  ins.Reset();
  EXPECT_TRUE(ins.Bind(1, int64_t{1}).Bind(2, int64_t{10}).Run());
  ins.Reset();
  EXPECT_TRUE(ins.Bind(1, int64_t{2}).Run());
  Stmt sel(db_, "SELECT k, v FROM t ORDER BY k");
  ASSERT_EQ(sel.Step(), SQLITE_ROW);
  EXPECT_EQ(sel.Int(1), 10);
  ASSERT_EQ(sel.Step(), SQLITE_ROW);
  EXPECT_TRUE(sel.IsNull(1)) << "a value bound before Reset was kept";
}

// A loop that binds each row's strings where they are (kept) stores each
// row's own values, also when a later row's string is shorter or empty.
TEST_F(StmtTest, KeptValuesBoundRowByRowStoreEachRowsOwn) {
  const std::vector<std::string> values = {"first value", "b", "", std::string("z\0y", 3)};
  {
    Stmt ins(db_, "INSERT INTO t(k, v) VALUES(?1, ?2)");
    for (size_t i = 0; i < values.size(); ++i) {
      ins.Reset();
      ASSERT_TRUE(ins.Bind(1, static_cast<int64_t>(i)).BindKept(2, values[i]).Run()) << i;
    }
  }
  Stmt sel(db_, "SELECT v, typeof(v) FROM t ORDER BY k");
  for (const std::string& v : values) {
    ASSERT_EQ(sel.Step(), SQLITE_ROW);
    EXPECT_EQ(sel.Blob(0), v);
    EXPECT_EQ(sel.Blob(1), "blob");
  }
  EXPECT_EQ(sel.Step(), SQLITE_DONE);
}

// The same text runs nested, each statement with its own values.
TEST_F(StmtTest, TheSameTextRunsNested) {
  Stmt outer(db_, "SELECT ?1");
  outer.Bind(1, int64_t{1});
  ASSERT_EQ(outer.Step(), SQLITE_ROW);
  {
    Stmt inner(db_, "SELECT ?1");
    inner.Bind(1, int64_t{2});
    ASSERT_EQ(inner.Step(), SQLITE_ROW);
    EXPECT_EQ(inner.Int(0), 2);
  }
  EXPECT_EQ(outer.Int(0), 1);
}

// A statement that ends between its rows goes back to the cache stopped and
// unbound, and a text run again and again is prepared once.
TEST_F(StmtTest, ACachedStatementComesBackStoppedAndUnbound) {
  ASSERT_TRUE(vsql::Exec(db_, "INSERT INTO t(k) VALUES (1), (2), (3)"));
  const char* sql = "SELECT k FROM t WHERE k >= ?1 ORDER BY k";
  {
    Stmt a(db_, sql);
    a.Bind(1, int64_t{2});
    ASSERT_EQ(a.Step(), SQLITE_ROW);
    EXPECT_EQ(a.Int(0), 2);
  }
  EXPECT_FALSE(AnyRunning()) << "a statement that ended still holds its read";
  {
    Stmt b(db_, sql);
    EXPECT_EQ(b.Step(), SQLITE_DONE) << "the last value bound was kept";
  }
  Stmt c(db_, sql);
  c.Bind(1, int64_t{1});
  ASSERT_EQ(c.Step(), SQLITE_ROW);
  EXPECT_EQ(c.Int(0), 1);

  const int before = Statements();
  for (int i = 0; i < 50; ++i) {
    Stmt again(db_, "SELECT ?1 + 1");
    again.Bind(1, int64_t{i});
    ASSERT_EQ(again.Step(), SQLITE_ROW);
    EXPECT_EQ(again.Int(0), i + 1);
  }
  EXPECT_LE(Statements(), before + 1);
}

// CloseDb closes the connection for real: its cached statements are finalized
// at once, and one still running when the statement ends.
TEST(StmtClose, NothingOfTheFileStaysOpen) {
  struct Row {
    const char* what;
    bool running;
  } rows[] = {{"with cached statements", false}, {"with a statement still running", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vtest::TempDir dir("varnel-sqlite");
    const std::string path = dir.sub("c.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    ASSERT_TRUE(vsql::Exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(v); INSERT INTO t VALUES (1), (2)"));
    {
      Stmt cached(db, "SELECT v FROM t");
      ASSERT_EQ(cached.Step(), SQLITE_ROW);
    }
    std::unique_ptr<Stmt> running;
    if (row.running) {
      running = std::make_unique<Stmt>(db, "SELECT v FROM t ORDER BY v");
      ASSERT_EQ(running->Step(), SQLITE_ROW);
    }
    ASSERT_FALSE(vtest::OpenPathsUnder(path).empty());
    vsql::CloseDb(db);
    running.reset();
    EXPECT_EQ(vtest::OpenPathsUnder(path), std::vector<std::string>());
  }
}

}  // namespace
