// Chains of changes inside one transaction, as a table: what its own view,
// the plain view and another process show meanwhile, which names it holds
// reserved, and what commit leaves on disk (rollback: the folder as before).
#include <gtest/gtest.h>

#include "KtmTestUtil.h"
#include "TempDir.h"

using namespace ktest;

namespace {

using DiskState = std::map<std::string, std::string>;

// One step: "m a b" moves a to b, "r a b" moves it replacing b, "d a" deletes, "c a" creates, "k a" makes a folder.
struct Chain {
  const char* name;
  std::vector<const char*> steps;
  std::vector<std::string> view;  // the transaction's names before commit
  DiskState after;                // the folder after commit
};

const DiskState kStart = {{"A", "A"}, {"B", "B"}, {"C", "C"}};

const Chain kChains[] = {
    {"AtoD_CtoA", {"m A D", "m C A"}, {"A", "B", "D"}, {{"A", "C"}, {"B", "B"}, {"D", "A"}}},
    {"cycle_back", {"m A D", "m D E", "m E A"}, {"A", "B", "C"}, kStart},
    {"rotate_three", {"m A T", "m B A", "m C B", "m T C"}, {"A", "B", "C"}, {{"A", "B"}, {"B", "C"}, {"C", "A"}}},
    {"create_then_rename", {"c N", "m N M"}, {"A", "B", "C", "M"}, {{"A", "A"}, {"B", "B"}, {"C", "C"}, {"M", ""}}},
    {"create_then_delete", {"c N", "d N"}, {"A", "B", "C"}, kStart},
    {"create_rename_delete", {"c N", "m N M", "d M"}, {"A", "B", "C"}, kStart},
    {"rename_then_delete", {"m A D", "d D"}, {"B", "C"}, {{"B", "B"}, {"C", "C"}}},
    {"delete_then_move_in", {"d A", "m C A"}, {"A", "B"}, {{"A", "C"}, {"B", "B"}}},
    {"delete_create_rename", {"d A", "c A", "m A Z"}, {"B", "C", "Z"}, {{"B", "B"}, {"C", "C"}, {"Z", ""}}},
    {"move_away_and_back_twice", {"m A D", "m D A", "m A D"}, {"B", "C", "D"}, {{"B", "B"}, {"C", "C"}, {"D", "A"}}},
    {"new_folder_renamed", {"k K", "m K L"}, {"A", "B", "C", "L"}, {{"A", "A"}, {"B", "B"}, {"C", "C"}, {"L", "<dir>"}}},
    {"move_onto_a_moved_name", {"m A D", "m B A", "m D B"}, {"A", "B", "C"}, {{"A", "B"}, {"B", "A"}, {"C", "C"}}},
    {"replace", {"r C A"}, {"A", "B"}, {{"A", "C"}, {"B", "B"}}},
    {"replace_a_moved_name", {"m A D", "r C D"}, {"B", "D"}, {{"B", "B"}, {"D", "C"}}},
    {"replace_a_created_name", {"c N", "r A N"}, {"B", "C", "N"}, {{"B", "B"}, {"C", "C"}, {"N", "A"}}},
    {"replace_twice", {"r A B", "r B C"}, {"C"}, {{"C", "A"}}},
};

BOOL Step(const std::string& dir, const std::string& step, HANDLE tx) {
  char op = step[0];
  std::string a = dir + "/" + step.substr(2, step.find(' ', 2) - 2);
  if (op == 'm' || op == 'r') {
    std::string b = dir + "/" + step.substr(step.rfind(' ') + 1);
    return MoveFileTransactedW(W(a).c_str(), W(b).c_str(), nullptr, nullptr, op == 'r' ? MOVEFILE_REPLACE_EXISTING : 0, tx);
  }
  if (op == 'd') return DeleteFileTransactedW(W(a).c_str(), tx);
  if (op == 'k') return CreateDirectoryTransactedW(nullptr, W(a).c_str(), nullptr, tx);
  HANDLE h = CreateFileTransactedW(W(a).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr, tx, nullptr, nullptr);
  return h != INVALID_HANDLE_VALUE && CloseHandle(h);
}

class Chains : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(Chains, ViewsReservationsAndTheDiskAfterwards) {
  const Chain& c = kChains[std::get<0>(GetParam())];
  bool commit = std::get<1>(GetParam());
  vtest::TempDir tmp;
  for (const auto& [n, content] : kStart) Touch(tmp.sub(n), content);
  HANDLE tx = NewTransaction();
  for (const char* s : c.steps) ASSERT_TRUE(Step(tmp.path(), s, tx)) << s << ": " << GetLastError();
  EXPECT_EQ(Names(tmp.path(), tx), c.view);
  EXPECT_EQ(Names(tmp.path()), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(Lines(RunHelper({"txlist", tmp.path()})), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(Disk(tmp.path()), kStart);
  // Every name a step touched is held, whatever the chain's net effect.
  for (const char* s : c.steps) {
    std::string first = std::string(s).substr(2, 1);
    EXPECT_EQ(RunHelper({"try", "create", tmp.sub(first)}), "6800\n") << first;
  }
  ASSERT_TRUE(commit ? CommitTransaction(tx) : RollbackTransaction(tx)) << GetLastError();
  CloseHandle(tx);
  EXPECT_EQ(Disk(tmp.path()), commit ? c.after : kStart);
  std::vector<std::string> names;
  for (const auto& [n, _] : commit ? c.after : kStart) names.push_back(n);
  EXPECT_EQ(Lines(RunHelper({"list", tmp.path()})), names) << "no temporary name shows";
  EXPECT_EQ(RunHelper({"try", "create", tmp.sub("T")}), "0\n") << "reservations end with it";
}

INSTANTIATE_TEST_SUITE_P(Table, Chains,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kChains))), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(kChains[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) ? "_commit" : "_rollback");
                         });

}  // namespace
