// FindFirstFileExW / FindNextFileW / FindClose: what is listed, in which order,
// the errors, and that no descriptor or handle outlives a search.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include <core/Handles.h>
#include <files/Collation.h>
#include <files/Search.h>

#include "FileTestUtil.h"
#include "TempDir.h"

using ftest::Find;
using ftest::Touch;
using ftest::W;

namespace {

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

TEST(Search, ListsEverythingWithDotsFirstAndEndsWithNoMoreFiles) {
  vtest::TempDir dir;
  Touch(dir.sub(".x"));
  Touch(dir.sub("..x"));
  Touch(dir.sub("b"));
  mkdir(dir.sub("Sub").c_str(), 0755);
  DWORD err;
  auto names = Find(W(dir.path()) + u"\\*.*", &err);
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"..x", u".x", u"b", u"Sub"}));
  EXPECT_EQ(Find(W(dir.path()) + u"/*"), names);
}

TEST(Search, OrderIsByUpperCasedCodeUnitsThenOrdinal) {
  vtest::TempDir dir;
  // '_' (0x5F) sorts after upper-case letters but before lower-case ones in plain
  // ordinal order; upper-cased it sorts after every letter.
  for (const char* n : {"b", "B", "a_", "A", "ab", "\xC3\xA9", "\xC3\x89" "a", "Z", "_"}) Touch(dir.sub(n));
  auto names = Find(W(dir.path()) + u"\\*");
  std::vector<std::u16string> expected = {u".", u"..", u"A", u"ab", u"a_", u"B", u"b", u"Z", u"_",
                                          u"\u00e9", u"\u00c9a"};
  EXPECT_EQ(names, expected);
}

// Beyond the Basic Multilingual Plane and beyond UTF-8: names compare by their
// UTF-16 code units (a surrogate pair below U+E000, the escapes of bytes that
// are not UTF-8 among the surrogates), and each listed name opens its own file.
// The order of a search is the order of its names compared whole, "." and ".."
// first, whatever prefix the names share, wherever they differ in case or
// length, and whatever their units' values; set after set, each also shuffled.
TEST(Search, OrderIsThatOfWholeNamesForAnySharedPrefix) {
  std::vector<std::vector<std::u16string>> sets = {
      {u"File0003", u"file0001", u"FILE0002", u"File00010", u"File0001a", u"File000", u"File0001"},
      {u"Report-2024-01-a", u"Report-2024-01-B", u"report-2024-01-b", u"Report-2024-01", u"REPORT-2024-01-b2"},
      {u"b", u"A", u"ab", u"_", u"\u00e9", u"Z", u"a_"},
      {u"only"},
      {u"abc", u"abcd", u"ABC", u"abcde12345", u"abcde12344", u"Abcde1234", u"ab"},
      {u"x\xD83D\xDE00", u"x\xFFFD", u"x\xE000", u"x\u00e9", u"x\xDCFF", u"X\u00c9", u"x"},
      {u"..x", u".x", u"..", u".", u"...", u"x."},
  };
  std::mt19937 random(20);
  std::vector<std::u16string> many;
  const std::u16string units = u"aAb_0\u00e9\u00c9~";
  for (int i = 0; i < 500; ++i) {
    std::u16string n = u"Img_";
    for (int k = std::uniform_int_distribution<int>(0, 9)(random); k > 0; --k)
      n += units[std::uniform_int_distribution<size_t>(0, units.size() - 1)(random)];
    if (std::find(many.begin(), many.end(), n) == many.end()) many.push_back(n);
  }
  sets.push_back(many);
  for (auto names : sets) {
    for (int shuffle = 0; shuffle < 3; ++shuffle) {
      vfiles::FindList list;
      struct stat st {};
      std::vector<uint32_t> picked;
      for (const auto& n : names) {
        picked.push_back(static_cast<uint32_t>(list.size()));
        list.Add(st, n);
      }
      std::vector<std::u16string> expected = names;
      std::sort(expected.begin(), expected.end(), [](const std::u16string& a, const std::u16string& b) {
        auto rank = [](const std::u16string& s) { return s == u"." ? 0 : s == u".." ? 1 : 2; };
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return vfiles::CompareSearchOrder(a, b) < 0;
      });
      std::vector<std::u16string> got;
      for (uint32_t i : vfiles::SearchOrder(list, picked)) got.emplace_back(list.Name(i));
      EXPECT_EQ(got, expected) << "set of " << names.size() << " beginning " << std::string(names[0].begin(), names[0].end());
      std::shuffle(names.begin(), names.end(), random);
    }
  }
}

TEST(Search, OrderOfNamesOutsideTheBasicPlaneAndOfEscapedBytes) {
  vtest::TempDir dir;
  const std::string raw[] = {"\\", "\xFF", "\xF0\x9F\x98\x80", "\xEE\x80\x80", "\xEF\xBF\xBD", "\xEF\x81\x9C"};
  for (const auto& n : raw) ftest::Touch(dir.sub(n), n);
  auto names = Find(W(dir.path()) + u"\\*");
  std::vector<std::u16string> expected = {u".", u"..", u"\xD83D\xDE00", u"\xDCEF\xDC81\xDC9C", u"\xDCFF",
                                          u"\xE000", u"\xF05C", u"\xFFFD"};
  EXPECT_EQ(names, expected);
  for (size_t i = 2; i < names.size(); ++i) {
    std::u16string path = W(dir.path()) + u"\\" + names[i];
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << i;
    char buf[16] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
    CloseHandle(h);
    std::string bytes;
    ASSERT_TRUE(vfiles::MapName(names[i], &bytes));
    EXPECT_EQ(std::string(buf, got), bytes) << "the listed name reached its own file";
  }
}

TEST(Search, PatternsMatchCaseInsensitively) {
  vtest::TempDir dir;
  for (const char* n : {"File0000", "file0001", "File0002a", "Other"}) Touch(dir.sub(n));
  struct Case {
    std::u16string pattern;
    std::vector<std::u16string> names;
  } cases[] = {
      {u"FILE????", {u"File0000", u"file0001"}},
      {u"f*a", {u"File0002a"}},
      {u"other", {u"Other"}},
      {u"*.*", {u".", u"..", u"File0000", u"file0001", u"File0002a", u"Other"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(W(dir.path()) + u"\\" + c.pattern), c.names);
}

TEST(Search, ErrorsOfAFailedStart) {
  vtest::TempDir dir;
  Touch(dir.sub("file"));
  mkdir(dir.sub("empty").c_str(), 0755);
  struct Case {
    std::u16string pattern;
    DWORD error;
  } cases[] = {
      {W(dir.sub("missing")) + u"\\*.*", ERROR_PATH_NOT_FOUND},
      {W(dir.sub("file")) + u"\\*.*", ERROR_PATH_NOT_FOUND},
      {W(dir.path()) + u"\\nothing*", ERROR_FILE_NOT_FOUND},
      {W(dir.path()) + u"\\", ERROR_FILE_NOT_FOUND},
      {u"relative\\*", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    DWORD err = 0;
    EXPECT_TRUE(Find(c.pattern, &err).empty());
    EXPECT_EQ(err, c.error);
  }
  // An empty folder still holds "." and "..".
  EXPECT_EQ(Find(W(dir.sub("empty")) + u"\\*.*"), (std::vector<std::u16string>{u".", u".."}));
}

TEST(Search, FindDataCarriesAttributesAndSize) {
  vtest::TempDir dir;
  Touch(dir.sub("data"), "12345");
  Touch(dir.sub("ro"));
  chmod(dir.sub("ro").c_str(), 0444);
  mkdir(dir.sub("d").c_str(), 0755);
  symlink("/etc", dir.sub("link").c_str());
  WIN32_FIND_DATAW fd;
  struct Case {
    const char* name;
    DWORD attributes;
    DWORD size;
  } cases[] = {{"data", FILE_ATTRIBUTE_ARCHIVE, 5}, {"ro", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 0},
               {"d", FILE_ATTRIBUTE_DIRECTORY, 0}, {"link", FILE_ATTRIBUTE_REPARSE_POINT, 4}};
  for (const auto& c : cases) {
    HANDLE h = FindFirstFileExW((W(dir.sub(c.name))).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(fd.dwFileAttributes, c.attributes) << c.name;
    EXPECT_EQ(fd.nFileSizeLow, c.size) << c.name;
    EXPECT_NE(fd.ftLastWriteTime.dwHighDateTime, 0u);
    FindClose(h);
  }
}

TEST(Search, ThousandsOfListingsHoldNoDescriptorOrHandle) {
  vtest::TempDir dir;
  for (int i = 0; i < 20; ++i) Touch(dir.sub("File" + std::to_string(i)));
  std::u16string pattern = W(dir.path()) + u"\\*.*";
  Find(pattern);
  int fds = OpenDescriptors();
  size_t handles = vcore::HandleCount();
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(Find(pattern).size(), 22u);
  EXPECT_EQ(OpenDescriptors(), fds);
  EXPECT_EQ(vcore::HandleCount(), handles);
}

TEST(Search, HandlesOfOtherKindsAreRefused) {
  WIN32_FIND_DATAW fd;
  EXPECT_FALSE(FindNextFileW(INVALID_HANDLE_VALUE, &fd));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FindClose(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace

namespace {

// FIND_FIRST_EX_CASE_SENSITIVE: the name pattern then matches only in its own case.
TEST(Search, CaseSensitiveFlagMatchesOnlyTheGivenCase) {
  vtest::TempDir dir;
  for (const char* n : {"File0000", "file0001", "FILE0002"}) Touch(dir.sub(n));
  struct Case {
    std::u16string pattern;
    DWORD flags;
    std::vector<std::u16string> names;
  } cases[] = {
      {u"file*", 0, {u"File0000", u"file0001", u"FILE0002"}},
      {u"file*", FIND_FIRST_EX_CASE_SENSITIVE, {u"file0001"}},
      {u"F?LE????", FIND_FIRST_EX_CASE_SENSITIVE, {u"FILE0002"}},
      {u"*.*", FIND_FIRST_EX_CASE_SENSITIVE, {u".", u"..", u"File0000", u"file0001", u"FILE0002"}},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW((W(dir.path()) + u"\\" + c.pattern).c_str(), FindExInfoStandard, &fd,
                                FindExSearchNameMatch, nullptr, c.flags);
    if (h != INVALID_HANDLE_VALUE) {
      do names.push_back(fd.cFileName);
      while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    EXPECT_EQ(names, c.names) << std::string(c.pattern.begin(), c.pattern.end()) << " flags " << c.flags;
  }
}

}  // namespace
