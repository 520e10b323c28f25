// The name mapping: Windows-style paths to POSIX paths, and Linux names to
// Windows names and back without loss.
#include <gtest/gtest.h>
#include <winerror.h>

#include <files/PathMap.h>

using vfiles::MapName;
using vfiles::MapPath;
using vfiles::NameFromPosix;

namespace {

struct PathCase {
  std::u16string win;
  DWORD error;
  std::string posix;
};

TEST(PathMap, WindowsPathsMapToPosixPaths) {
  const PathCase cases[] = {
      {u"/", 0, "/"},
      {u"\\", 0, "/"},
      {u"/home/ann/demo", 0, "/home/ann/demo"},
      {u"/home/ann/demo\\ZOZ Azev Folder\\File0000", 0, "/home/ann/demo/ZOZ Azev Folder/File0000"},
      {u"/\\ZOZ Azev Folder", 0, "/ZOZ Azev Folder"},
      {u"//a///b\\\\c/", 0, "/a/b/c"},
      {u"/a/./b/../c", 0, "/a/c"},
      {u"/../../etc", 0, "/etc"},          // ".." never climbs above the root
      {u"/a/b/..", 0, "/a"},
      {u"/a/name. ", 0, "/a/name. "},      // trailing dot and space kept
      {u"/a/..x/.x", 0, "/a/..x/.x"},
      {u"/a/\xF05C" u"b", 0, "/a/\\b"},
      {u"/a/\xDCFF\xDC80", 0, "/a/\xFF\x80"},
      {u"/caf\u00e9", 0, "/caf\xC3\xA9"},
      {u"/\xD83D\xDE00", 0, "/\xF0\x9F\x98\x80"},
      {u"relative\\path", ERROR_PATH_NOT_FOUND, ""},
      {u"C:\\Windows", ERROR_PATH_NOT_FOUND, ""},
      {u"", ERROR_PATH_NOT_FOUND, ""},
      {u"/a/..\xF05C" u"x", 0, "/a/..\\x"},      // a listed name never climbs: "..\x" is one name
      {u"/a/..\xF05C", 0, "/a/..\\"},
      {u"/a/\xDC2E\xDC2E", ERROR_INVALID_NAME, ""},   // ".." cannot be spelled as escaped bytes
      {u"/a/\xDC2F" u"etc", ERROR_INVALID_NAME, ""},   // nor can a separator
      {u"/a/b\0c", 0, "/a/b"},                          // a path ends at its terminating zero
      {std::u16string(u"/a/b\0c", 6), ERROR_INVALID_NAME, ""},
      {u"/a/\xD800" u"x", ERROR_INVALID_NAME, ""},     // unpaired high surrogate
      {u"/a/\xDC41", ERROR_INVALID_NAME, ""},          // escape of an ASCII byte
      {std::u16string(u"/a/") + std::u16string(256, u'x'), ERROR_FILENAME_EXCED_RANGE, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    SCOPED_TRACE(std::string(c.posix));
    EXPECT_EQ(MapPath(c.win, &out), c.error);
    EXPECT_EQ(out, c.posix);  // nothing of a refused path is left
  }
}

TEST(PathMap, LinuxNamesRoundTripExactly) {
  const std::string names[] = {
      "File0000", "caf\xC3\xA9", "back\\slash", "\\", "bad\xFF" "byte", "\x80\x81\x82",
      "half\xC3", "overlong\xC0\xAF", "surrogate\xED\xA0\x80", "standin\xEF\x81\x9C", ".x", "..x",
      "emoji\xF0\x9F\x98\x80", "trailing. ",
  };
  for (const auto& n : names) {
    std::u16string w = NameFromPosix(n);
    std::string back;
    ASSERT_TRUE(MapName(w, &back)) << n;
    EXPECT_EQ(back, n);
    EXPECT_EQ(w.find(u'\\'), std::u16string::npos) << "a mapped name must not hold a separator";
    EXPECT_EQ(w.find(u'/'), std::u16string::npos);
  }
}

TEST(PathMap, SpecialCharactersHaveTheirDocumentedForms) {
  EXPECT_EQ(NameFromPosix("a\\b"), u"a\xF05C" u"b");
  EXPECT_EQ(NameFromPosix("a\xFF"), u"a\xDCFF");
  // U+F05C in a Linux name cannot stand for itself, or it would come back as a backslash.
  EXPECT_EQ(NameFromPosix("\xEF\x81\x9C"), u"\xDCEF\xDC81\xDC9C");
  EXPECT_EQ(vfiles::PathFromPosix("/home/a\\b/c"), u"/home/a\xF05C" u"b/c");
  EXPECT_EQ(vfiles::PathFromPosix("/"), u"/");
}

TEST(PathMap, SplitParent) {
  std::string d, n;
  ASSERT_TRUE(vfiles::SplitParent("/a/b/c", &d, &n));
  EXPECT_EQ(d, "/a/b");
  EXPECT_EQ(n, "c");
  ASSERT_TRUE(vfiles::SplitParent("/a", &d, &n));
  EXPECT_EQ(d, "/");
  EXPECT_EQ(n, "a");
  EXPECT_FALSE(vfiles::SplitParent("/", &d, &n));
}

}  // namespace
