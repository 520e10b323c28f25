// The folder browser used as a person would, on the offscreen platform:
// mouse and keyboard in the tree, OK and Cancel; the callback's
// notifications; the filter site; the owner's timers under the browser; the
// tree as a screen reader reads it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <user/Window.h>
#include <windows.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <core/Utf.h>
#include <shell/ItemList.h>

namespace {

// What the callback saw, and a driver that acts inside the browser's modal loop.
struct Session {
  std::vector<std::pair<UINT, HWND>> notes;
  std::vector<std::string> selections;
  HWND browse = nullptr;
  std::function<void(Session&)> onInitialized;
  std::function<void(Session&, IUnknown*)> onIUnknown;
  std::function<bool(Session&)> driver;  // called repeatedly until it returns true
  bool watchdogFired = false;
};

int CALLBACK Callback(HWND hwnd, UINT msg, LPARAM lParam, LPARAM data) {
  auto* s = reinterpret_cast<Session*>(data);
  s->notes.emplace_back(msg, hwnd);
  s->browse = hwnd;
  if (msg == BFFM_SELCHANGED) {
    std::string p;
    s->selections.push_back(vshell::PosixFromItemList(reinterpret_cast<LPCITEMIDLIST>(lParam), &p) ? p : "<desktop>");
  }
  if (msg == BFFM_IUNKNOWN && s->onIUnknown) s->onIUnknown(*s, reinterpret_cast<IUnknown*>(lParam));
  if (msg == BFFM_INITIALIZED && s->onInitialized) s->onInitialized(*s);
  return 0;
}

class Browser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vuser::EnsureApplication(); }

  void SetUp() override {
    home_ = getenv("HOME");
    for (const char* d : {"/Projects", "/Projects/demo", "/Projects/demo/deep", "/Projects/other", "/.hidden", "/beta"})
      mkdir((home_ + d).c_str(), 0700);
  }

  // Runs the browser; the driver runs on a zero timer inside its loop, with a watchdog.
  LPITEMIDLIST Browse(Session& s, WCHAR* displayName, HWND owner = nullptr) {
    BROWSEINFOW bi = {};
    bi.hwndOwner = owner;
    bi.pszDisplayName = displayName;
    bi.lpszTitle = u"Select a Demo Folder (a single sub-directory will be created in here)";
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
    bi.lpfn = Callback;
    bi.lParam = reinterpret_cast<LPARAM>(&s);
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      if (s.browse && s.driver && Dialog(s) && Dialog(s)->isVisible() && s.driver(s)) s.driver = nullptr;
    });
    tick.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      s.watchdogFired = true;
      if (s.browse) SendMessageW(s.browse, WM_COMMAND, IDCANCEL, 0);
    });
    watchdog.start(30000);
    return SHBrowseForFolderW(&bi);
  }

  static QWidget* Dialog(Session& s) { return vuser::WidgetFromHwnd(s.browse); }
  static QTreeWidget* Tree(Session& s) { return Dialog(s)->findChild<QTreeWidget*>("tree"); }
  static QPushButton* Button(Session& s, const char* name) { return Dialog(s)->findChild<QPushButton*>(name); }

  // The visible child of parent whose label is name, or null.
  static QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& name) {
    for (int i = 0; i < parent->childCount(); ++i)
      if (parent->child(i)->text(0) == name) return parent->child(i);
    return nullptr;
  }

  static void Click(QTreeWidget* tree, QTreeWidgetItem* item) {
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
  }

  static QStringList Labels(QTreeWidgetItem* parent) {
    QStringList out;
    for (int i = 0; i < parent->childCount(); ++i) out << parent->child(i)->text(0);
    return out;
  }

  // Browses with s, opens the home folder, and cancels: the labels of its children.
  QStringList HomeChildren(Session& s) {
    QStringList homeChildren;
    s.driver = [&](Session& s) {
      QTreeWidgetItem* homeItem =
          Child(Tree(s)->topLevelItem(0), QString::fromStdString(home_.substr(home_.rfind('/') + 1)));
      homeItem->setExpanded(true);
      homeChildren = Labels(homeItem);
      QTest::mouseClick(Button(s, "cancel"), Qt::LeftButton);
      return true;
    };
    WCHAR name[MAX_PATH];
    EXPECT_EQ(Browse(s, name), nullptr);
    return homeChildren;
  }

  QStringList HomeChildrenUnfiltered() {
    Session s;
    return HomeChildren(s);
  }

  std::string home_;
};

TEST_F(Browser, PickAFolderWithMouseAndKeyboard) {
  Session s;
  bool okOnDesktop = true;
  int step = 0;
  s.driver = [&](Session& s) {
    QTreeWidget* tree = Tree(s);
    QTreeWidgetItem* desktop = tree->topLevelItem(0);
    QString homeName = QString::fromStdString(home_.substr(home_.rfind('/') + 1));
    switch (step) {
      case 0:
        okOnDesktop = Button(s, "ok")->isEnabled();
        Click(tree, Child(desktop, homeName));  // the home folder, by mouse
        QTest::keyClick(tree, Qt::Key_Right);   // and open it by keyboard
        ++step;
        return false;
      case 1: {
        QTreeWidgetItem* projects = Child(Child(desktop, homeName), "Projects");
        if (!projects) return false;
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(projects).center());
        ++step;
        return false;
      }
      case 2: {
        QTreeWidgetItem* demo = Child(Child(Child(desktop, homeName), "Projects"), "demo");
        if (!demo) return false;
        Click(tree, demo);
        QTest::mouseClick(Button(s, "ok"), Qt::LeftButton);
        return true;
      }
    }
    return true;
  };
  WCHAR name[MAX_PATH] = u"untouched";
  LPITEMIDLIST pidl = Browse(s, name);
  ASSERT_FALSE(s.watchdogFired);
  ASSERT_NE(pidl, nullptr);
  WCHAR path[MAX_PATH];
  EXPECT_TRUE(SHGetPathFromIDListW(pidl, path));
  EXPECT_EQ(std::u16string(path), vcore::Utf8ToUtf16(home_ + "/Projects/demo"));
  EXPECT_EQ(std::u16string(name), u"demo");
  EXPECT_FALSE(okOnDesktop) << "OK must be disabled while the Desktop is selected";
  CoTaskMemFree(pidl);
  EXPECT_EQ(s.selections.back(), home_ + "/Projects/demo");
}

// Named by the title above it, with no column header, each folder an item
// inside its parent's item: the depth a reader announces.
TEST_F(Browser, TheTreeReadsAsNamedFoldersInsideTheirParents) {
  Session s;
  QString homeName = QString::fromStdString(home_.substr(home_.rfind('/') + 1));
  s.driver = [&](Session& s) -> bool {
    QTreeWidget* tree = Tree(s);
    QTreeWidgetItem* desktop = tree->topLevelItem(0);
    QTreeWidgetItem* homeItem = Child(desktop, homeName);
    homeItem->setExpanded(true);
    QAccessibleInterface* t = QAccessible::queryAccessibleInterface(tree);
    EXPECT_EQ(t->role(), QAccessible::Tree);
    EXPECT_EQ(t->text(QAccessible::Name),
              QStringLiteral("Select a Demo Folder (a single sub-directory will be created in here)"));
    auto labels = t->relations(QAccessible::Label);
    EXPECT_EQ(labels.size(), 1);
    if (!labels.empty()) {
      EXPECT_EQ(labels[0].first->object(), Dialog(s)->findChild<QLabel*>("title"));
    }
    EXPECT_EQ(t->childCount(), 1) << "the Desktop alone, and no header";
    QAccessibleInterface* d = t->child(0);
    EXPECT_EQ(d->role(), QAccessible::TreeItem);
    EXPECT_EQ(d->text(QAccessible::Name), QStringLiteral("Desktop"));
    EXPECT_EQ(d->parent(), t);
    EXPECT_TRUE(d->state().expandable && d->state().expanded);
    QStringList names;
    QAccessibleInterface* home = nullptr;
    for (int i = 0; i < d->childCount(); ++i) {
      QAccessibleInterface* c = d->child(i);
      names << c->text(QAccessible::Name);
      EXPECT_EQ(c->parent(), d);
      EXPECT_EQ(d->indexOfChild(c), i);
      if (c->text(QAccessible::Name) == homeName) home = c;
    }
    EXPECT_EQ(names, Labels(desktop));
    if (!home) {
      ADD_FAILURE() << "no item for the home folder";
    } else {
      QAccessibleInterface* projects = nullptr;
      for (int i = 0; i < home->childCount(); ++i)
        if (home->child(i)->text(QAccessible::Name) == QStringLiteral("Projects")) projects = home->child(i);
      if (!projects) {
        ADD_FAILURE() << "no item for Projects";
      } else {
        int depth = 0;
        for (QAccessibleInterface* a = projects; a && a != t; a = a->parent()) ++depth;
        EXPECT_EQ(depth, 3) << "Desktop, home, Projects";
        EXPECT_TRUE(projects->state().collapsed);
        EXPECT_FALSE(projects->state().invisible) << "its parent is open";
        projects->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_TRUE(projects->state().expanded);
        EXPECT_GT(projects->childCount(), 0) << "opened, it lists its folders";
      }
    }
    QTest::mouseClick(Button(s, "cancel"), Qt::LeftButton);
    return true;
  };
  WCHAR name[MAX_PATH];
  EXPECT_EQ(Browse(s, name), nullptr);
  EXPECT_FALSE(s.watchdogFired);
}

TEST_F(Browser, NotificationsCarryTheBrowseWindow) {
  Session s;
  s.driver = [](Session& s) {
    QTest::keyClick(Tree(s), Qt::Key_Escape);  // Cancel by keyboard
    return true;
  };
  WCHAR name[MAX_PATH] = u"untouched";
  EXPECT_EQ(Browse(s, name), nullptr);
  ASSERT_FALSE(s.watchdogFired);
  EXPECT_EQ(std::u16string(name), u"untouched");
  ASSERT_GE(s.notes.size(), 3u);
  EXPECT_EQ(s.notes[0].first, static_cast<UINT>(BFFM_IUNKNOWN));
  EXPECT_EQ(s.notes[1].first, static_cast<UINT>(BFFM_INITIALIZED));
  EXPECT_EQ(s.notes[2].first, static_cast<UINT>(BFFM_SELCHANGED));
  for (auto& [msg, hwnd] : s.notes) EXPECT_EQ(hwnd, s.notes[0].second) << msg;
  EXPECT_NE(s.notes[0].second, nullptr);
  EXPECT_EQ(s.selections.front(), "<desktop>");
  EXPECT_FALSE(IsWindow(s.notes[0].second));  // destroyed when the browse ends
}

TEST_F(Browser, MessagesFromTheCallbackSelectAndSetStatus) {
  Session s;
  std::string target = home_ + "/Projects/other";
  std::u16string wide = vcore::Utf8ToUtf16(target);
  LRESULT selected = 0;
  QString status;
  bool okAfterDisable = true;
  s.onInitialized = [&](Session& s) {
    SendMessageW(s.browse, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(u"Pick one"));
    selected = SendMessageW(s.browse, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(wide.c_str()));
  };
  s.driver = [&](Session& s) {
    status = Dialog(s)->findChild<QLabel*>("status")->text();
    SendMessageW(s.browse, BFFM_ENABLEOK, 0, 0);
    okAfterDisable = Button(s, "ok")->isEnabled();
    SendMessageW(s.browse, BFFM_ENABLEOK, 0, 1);
    QTest::keyClick(Tree(s), Qt::Key_Return);  // Enter presses the default button, OK
    return true;
  };
  WCHAR name[MAX_PATH];
  LPITEMIDLIST pidl = Browse(s, name);
  ASSERT_FALSE(s.watchdogFired);
  EXPECT_TRUE(selected);
  EXPECT_EQ(status, "Pick one");
  EXPECT_FALSE(okAfterDisable);
  std::string got;
  ASSERT_TRUE(vshell::PosixFromItemList(pidl, &got));
  EXPECT_EQ(got, target);
  CoTaskMemFree(pidl);
}

// A filter that hides "beta", shows dot-folders, and counts its calls.
struct TestFilter : IFolderFilter {
  int shouldShow = 0, enumFlags = 0;
  ULONG refs = 1;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IFolderFilter) {
      *ppv = static_cast<IFolderFilter*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP ShouldShow(IShellFolder* psf, PCIDLIST_ABSOLUTE, PCUITEMID_CHILD item) override {
    ++shouldShow;
    STRRET sr;
    WCHAR name[MAX_PATH];
    psf->GetDisplayNameOf(item, SHGDN_NORMAL, &sr);
    StrRetToBufW(&sr, item, name, MAX_PATH);
    return std::u16string(name) == u"beta" ? S_FALSE : S_OK;
  }
  STDMETHODIMP GetEnumFlags(IShellFolder*, PCIDLIST_ABSOLUTE, HWND*, DWORD* flags) override {
    ++enumFlags;
    *flags |= SHCONTF_INCLUDEHIDDEN;
    return S_OK;
  }
};

TEST_F(Browser, FilterSiteInstallsAFilterTheTreeConsults) {
  Session s;
  TestFilter filter;
  HRESULT nullOut = S_OK, noShellFolder = S_OK, setFilter = E_FAIL;
  s.onIUnknown = [&](Session&, IUnknown* unk) {
    ASSERT_NE(unk, nullptr);
    nullOut = unk->QueryInterface(IID_IFolderFilterSite, nullptr);
    void* p = nullptr;
    noShellFolder = unk->QueryInterface(IID_IShellFolder, &p);
    IFolderFilterSite* site = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IFolderFilterSite, reinterpret_cast<void**>(&site)), S_OK);
    setFilter = site->SetFilter(&filter);
    site->Release();
  };
  QStringList homeChildren = HomeChildren(s);
  ASSERT_FALSE(s.watchdogFired);
  EXPECT_EQ(nullOut, E_POINTER);
  EXPECT_EQ(noShellFolder, E_NOINTERFACE);
  EXPECT_EQ(setFilter, S_OK);
  EXPECT_TRUE(homeChildren.contains(".hidden")) << homeChildren.join(",").toStdString();
  EXPECT_FALSE(homeChildren.contains("beta")) << homeChildren.join(",").toStdString();
  EXPECT_TRUE(homeChildren.contains("Projects"));
  EXPECT_GT(filter.shouldShow, 0);
  EXPECT_GT(filter.enumFlags, 0);
  EXPECT_EQ(filter.refs, 1u);  // the browser released what it held
}

TEST_F(Browser, WithoutAFilterDotFoldersStayHidden) {
  QStringList homeChildren = HomeChildrenUnfiltered();
  EXPECT_FALSE(homeChildren.contains(".hidden"));
  EXPECT_TRUE(homeChildren.contains("beta"));
}

// Folder names are outside input: one that starts with U+FEFF or U+FFFE (valid
// UTF-8 on Linux) is shown as it is, not read as a byte-order mark.
TEST_F(Browser, FolderNamesThatLookLikeAByteOrderMarkAreShownAsTheyAre) {
  const std::string names[] = {"\xEF\xBB\xBFmarked", "\xEF\xBF\xBEswapped"};
  for (const std::string& n : names) ASSERT_EQ(mkdir((home_ + "/" + n).c_str(), 0700), 0);
  QStringList homeChildren = HomeChildrenUnfiltered();
  for (const std::string& n : names) {
    std::u16string wide = vcore::Utf8ToUtf16(n);
    QString label(reinterpret_cast<const QChar*>(wide.data()), static_cast<qsizetype>(wide.size()));
    EXPECT_TRUE(homeChildren.contains(label)) << n.substr(3);
  }
  for (const std::string& n : names) rmdir((home_ + "/" + n).c_str());
}

// A program's subclass of the browse window, as CWnd::SubclassWindow makes one.
WNDPROC g_browserProc = nullptr;
std::vector<UINT>* g_subclassSaw = nullptr;
LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (g_subclassSaw) g_subclassSaw->push_back(msg == WM_COMMAND ? 0x10000 + LOWORD(wParam) : msg);
  return CallWindowProcW(g_browserProc, hwnd, msg, wParam, lParam);
}

TEST_F(Browser, ASubclassOfTheBrowseWindowSeesItsMessages) {
  Session s;
  std::vector<UINT> saw;
  g_subclassSaw = &saw;
  s.onInitialized = [](Session& s) {
    g_browserProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(s.browse, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
    SendMessageW(s.browse, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(u"through the subclass"));
  };
  QString status;
  s.driver = [&](Session& s) {
    status = Dialog(s)->findChild<QLabel*>("status")->text();
    QTreeWidget* tree = Tree(s);
    Click(tree, Child(tree->topLevelItem(0), "/"));
    QTest::mouseClick(Button(s, "ok"), Qt::LeftButton);
    return true;
  };
  WCHAR name[MAX_PATH];
  LPITEMIDLIST pidl = Browse(s, name);
  g_subclassSaw = nullptr;
  ASSERT_FALSE(s.watchdogFired);
  WCHAR path[MAX_PATH];
  EXPECT_TRUE(SHGetPathFromIDListW(pidl, path));
  EXPECT_EQ(std::u16string(path), u"/");
  EXPECT_EQ(std::u16string(name), u"/");
  CoTaskMemFree(pidl);
  EXPECT_EQ(status, "through the subclass");
  auto has = [&](UINT m) { return std::find(saw.begin(), saw.end(), m) != saw.end(); };
  EXPECT_TRUE(has(BFFM_SETSTATUSTEXTW));
  EXPECT_TRUE(has(0x10000 + IDOK)) << "OK reaches the window procedure as WM_COMMAND";
  EXPECT_TRUE(has(WM_DESTROY));
}

LRESULT CALLBACK OwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  static int* ticks = nullptr;
  if (msg == WM_USER) ticks = reinterpret_cast<int*>(lParam);
  if (msg == WM_TIMER && ticks) ++*ticks;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST_F(Browser, OwnerIsDisabledAndItsTimerKeepsTicking) {
  QWidget ownerWidget;
  ownerWidget.resize(400, 300);
  HWND owner = vuser::AttachWidget(&ownerWidget, OwnerProc, nullptr, 0);
  ownerWidget.show();
  int ticks = 0;
  SendMessageW(owner, WM_USER, 0, reinterpret_cast<LPARAM>(&ticks));
  SetTimer(owner, 10, 10, nullptr);
  Session s;
  bool ownerEnabled = true;
  s.driver = [&](Session& s) {
    ownerEnabled = IsWindowEnabled(owner);
    if (ticks < 5) return false;  // wait, inside the browser's loop, for the owner's timer
    QTest::mouseClick(Button(s, "cancel"), Qt::LeftButton);
    return true;
  };
  WCHAR name[MAX_PATH];
  EXPECT_EQ(Browse(s, name, owner), nullptr);
  ASSERT_FALSE(s.watchdogFired) << "ticks: " << ticks;
  EXPECT_GE(ticks, 5);
  EXPECT_FALSE(ownerEnabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  KillTimer(owner, 10);
  SendMessageW(owner, WM_USER, 0, 0);
  DestroyWindow(owner);
}

}  // namespace
