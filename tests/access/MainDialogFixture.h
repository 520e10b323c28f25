// The real main dialog run modally on the offscreen platform with a demo
// folder preset in the registry, and helpers to look at the disk and at the
// dialog's controls while a script drives it.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DialogScript.h"
#include "TempDir.h"
#include "VarnelTestEnv.h"

class MainDialogFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vtest::StartVarnelPlatform(); }
  void SetUp() override {
    vtest::DiscardQuitMessage();
    vtest::WriteFolderSetting(u"Varnel", vtest::Wide(folder_.path()));
    demo_ = vtest::DemoPath(folder_.path());
  }

  HWND Dlg() const { return dlg_.GetSafeHwnd(); }
  bool Up() const { return Dlg() && IsWindowVisible(Dlg()); }
  HWND Item(int id) const { return GetDlgItem(Dlg(), id); }
  std::vector<std::u16string> View(int id) const { return vtest::ListBoxItems(Item(id)); }
  std::u16string Label() const { return vtest::WindowText(Item(IDC_REFRESH_TIME)); }

  // What is on disk in the demo sub-folder, sorted bytewise.
  std::vector<std::string> OnDisk() const { return vtest::SortedNames(demo_); }
  void Touch(const std::string& name) const {
    mkdir(demo_.c_str(), 0700);
    FILE* f = fopen((demo_ + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }

  INT_PTR Run(vtest::DialogScript& script, int watchdogMs = 60000) {
    theApp.m_pMainWnd = &dlg_;
    INT_PTR r = vtest::RunModal(dlg_, script, watchdogMs);
    theApp.m_pMainWnd = nullptr;
    return r;
  }

  vtest::TempDir folder_;
  std::string demo_;
  vtest::TestVarnelDlg dlg_;
};
