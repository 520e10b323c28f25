// A main dialog object (no window needed) pointed at a fresh demo folder,
// with POSIX helpers to set up and inspect the disk beneath it.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "DialogScript.h"
#include "TempDir.h"
#include "VarnelTestEnv.h"

class DemoFolderFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vtest::StartVarnelPlatform(); }
  void SetUp() override {
    dlg_.m_strFolder = vtest::Wide(folder_.path()).c_str();
    demo_ = vtest::DemoPath(folder_.path());
    ASSERT_EQ(mkdir(demo_.c_str(), 0700), 0);
  }

  std::string At(const std::string& name) const { return demo_ + "/" + name; }
  void Touch(const std::string& name, const std::string& content = "") const { std::ofstream(At(name)) << content; }
  void MakeDir(const std::string& name) const { ASSERT_EQ(mkdir(At(name).c_str(), 0700), 0); }
  bool Exists(const std::string& name) const {
    struct stat st;
    return lstat(At(name).c_str(), &st) == 0;
  }
  // What is on disk, sorted bytewise (the platform's order is not assumed here).
  std::vector<std::string> OnDisk() const { return vtest::SortedNames(demo_); }
  std::vector<std::u16string> List(CTransactionContext& context) {
    CStringArray names;
    dlg_.ListDemoFolder(context, names);
    std::vector<std::u16string> out;
    for (INT_PTR i = 0; i < names.GetSize(); ++i) out.emplace_back(static_cast<LPCWSTR>(names[i]));
    return out;
  }
  static std::vector<std::u16string> U(std::initializer_list<const char16_t*> l) {
    return std::vector<std::u16string>(l.begin(), l.end());
  }

  vtest::TempDir folder_;
  std::string demo_;
  vtest::TestVarnelDlg dlg_;
};
