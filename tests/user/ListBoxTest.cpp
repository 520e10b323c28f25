// List boxes through their messages: order of adding, insertion, deletion,
// text retrieval, storage hints, the top index, no selection with
// LBS_NOSEL, no painting while WM_SETREDRAW is off, the horizontal extent;
// and the same messages after the control has been subclassed.
#include <QAbstractItemView>
#include <QEvent>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include "DialogBuilder.h"
#include "UserFixture.h"

using vtest::DialogBuilder;

namespace {

const DWORD kListStyle = WS_CHILD | WS_VISIBLE | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_NOSEL | WS_BORDER |
                         WS_VSCROLL | WS_HSCROLL | WS_TABSTOP;

class ListBoxTest : public vtest::UserTest {
 protected:
  HWND OpenList(DWORD style = kListStyle) {
    DialogBuilder b(DS_SETFONT | WS_POPUP | WS_CAPTION, 0, 0, 0, 200, 150, u"Lists");
    b.Add({0x83, u"", u"", 0, 1001, style, 10, 10, 131, 120});
    dlg_ = Own(CreateDialogIndirectParamW(nullptr, b.Get(), nullptr, nullptr, 0));
    EXPECT_TRUE(dlg_);
    return GetDlgItem(dlg_, 1001);
  }
  static LRESULT Add(HWND lb, const char16_t* s) { return SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s)); }
  static std::u16string Text(HWND lb, int i) {
    LRESULT n = SendMessageW(lb, LB_GETTEXTLEN, i, 0);
    if (n < 0) return u"<err>";
    std::u16string s(static_cast<size_t>(n) + 1, u'?');
    LRESULT got = SendMessageW(lb, LB_GETTEXT, i, reinterpret_cast<LPARAM>(s.data()));
    EXPECT_EQ(got, n);
    EXPECT_EQ(s[static_cast<size_t>(n)], 0);
    s.resize(static_cast<size_t>(n));
    return s;
  }
  static std::vector<std::u16string> All(HWND lb) {
    std::vector<std::u16string> v;
    for (int i = 0; i < SendMessageW(lb, LB_GETCOUNT, 0, 0); ++i) v.push_back(Text(lb, i));
    return v;
  }
  HWND dlg_ = nullptr;
};

struct Step {
  UINT msg;
  WPARAM w;
  const char16_t* s;
  LRESULT result;
  std::vector<std::u16string> after;
};

TEST_F(ListBoxTest, MessagesKeepOrderAndReturnWhatWindowsReturns) {
  HWND lb = OpenList();
  const Step steps[] = {
      {LB_ADDSTRING, 0, u"File0001", 0, {u"File0001"}},
      {LB_ADDSTRING, 0, u"File0000", 1, {u"File0001", u"File0000"}},  // unsorted: order of adding
      {LB_INSERTSTRING, 1, u"mid", 1, {u"File0001", u"mid", u"File0000"}},
      {LB_INSERTSTRING, static_cast<WPARAM>(-1), u"end", 3, {u"File0001", u"mid", u"File0000", u"end"}},
      {LB_INSERTSTRING, 9, u"beyond", LB_ERR, {u"File0001", u"mid", u"File0000", u"end"}},
      {LB_DELETESTRING, 0, nullptr, 3, {u"mid", u"File0000", u"end"}},
      {LB_DELETESTRING, 3, nullptr, LB_ERR, {u"mid", u"File0000", u"end"}},
      {LB_GETTEXTLEN, 7, nullptr, LB_ERR, {u"mid", u"File0000", u"end"}},
      {LB_GETCOUNT, 0, nullptr, 3, {u"mid", u"File0000", u"end"}},
      {LB_SETCURSEL, 1, nullptr, LB_ERR, {u"mid", u"File0000", u"end"}},  // LBS_NOSEL
      {LB_GETCURSEL, 0, nullptr, LB_ERR, {u"mid", u"File0000", u"end"}},
      {LB_RESETCONTENT, 0, nullptr, 0, {}},
      {LB_ADDSTRING, 0, u"", 0, {u""}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "message 0x" << std::hex << s.msg << " wParam " << std::dec << s.w);
    EXPECT_EQ(SendMessageW(lb, s.msg, s.w, reinterpret_cast<LPARAM>(s.s)), s.result);
    EXPECT_EQ(All(lb), s.after);
  }
}

// Lines added while redraw is off are held back and go in together; every
// message after them, of whatever kind, answers as if each had gone in at once,
// and so do the widget and its lines once redraw is back on.
TEST_F(ListBoxTest, LinesAddedWhileRedrawIsOffAnswerEveryMessageAfterThem) {
  const std::vector<std::u16string> three = {u"b", u"a", u"c"};
  struct Case {
    DWORD style;
    UINT msg;
    WPARAM w;
    const char16_t* s;
    LRESULT result;
    std::vector<std::u16string> after;
  } cases[] = {
      {kListStyle, LB_GETCOUNT, 0, nullptr, 4, {u"old", u"b", u"a", u"c"}},
      {kListStyle, LB_GETTEXTLEN, 3, nullptr, 1, {u"old", u"b", u"a", u"c"}},
      {kListStyle, LB_INSERTSTRING, 2, u"mid", 2, {u"old", u"b", u"mid", u"a", u"c"}},
      {kListStyle, LB_INSERTSTRING, static_cast<WPARAM>(-1), u"end", 4, {u"old", u"b", u"a", u"c", u"end"}},
      {kListStyle, LB_DELETESTRING, 3, nullptr, 3, {u"old", u"b", u"a"}},
      {kListStyle, LB_DELETESTRING, 4, nullptr, LB_ERR, {u"old", u"b", u"a", u"c"}},
      {kListStyle, LB_ADDSTRING, 0, u"d", 4, {u"old", u"b", u"a", u"c", u"d"}},
      {kListStyle, LB_SETTOPINDEX, 3, nullptr, LB_OKAY, {u"old", u"b", u"a", u"c"}},
      {kListStyle, LB_RESETCONTENT, 0, nullptr, 0, {}},
      {kListStyle, WM_SETREDRAW, TRUE, nullptr, 0, {u"old", u"b", u"a", u"c"}},
      {kListStyle & ~LBS_NOSEL, LB_GETCOUNT, 0, nullptr, 4, {u"old", u"b", u"a", u"c"}},
      {kListStyle | LBS_SORT, LB_GETCOUNT, 0, nullptr, 4, {u"a", u"b", u"c", u"old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style 0x" << std::hex << c.style << " message 0x" << c.msg << std::dec
                                    << " wParam " << c.w);
    HWND lb = OpenList(c.style);
    Add(lb, u"old");
    SendMessageW(lb, WM_SETREDRAW, FALSE, 0);
    std::vector<LRESULT> at, sorted = {0, 0, 2};
    for (const auto& n : three) at.push_back(Add(lb, n.c_str()));
    EXPECT_EQ(at, (c.style & LBS_SORT) ? sorted : std::vector<LRESULT>({1, 2, 3}));
    EXPECT_EQ(SendMessageW(lb, c.msg, c.w, reinterpret_cast<LPARAM>(c.s)), c.result);
    auto* view = qobject_cast<QListWidget*>(vuser::WidgetFromHwnd(lb));
    ASSERT_TRUE(view);
    if (c.msg != LB_ADDSTRING) {  // another line added is held back too
      EXPECT_EQ(view->count(), static_cast<int>(c.after.size())) << "the widget holds every line";
    }
    for (int i = 0; i < view->count(); ++i)
      EXPECT_EQ(bool(view->item(i)->flags() & Qt::ItemIsSelectable), !(c.style & LBS_NOSEL)) << i;
    SendMessageW(lb, WM_SETREDRAW, TRUE, 0);
    EXPECT_EQ(view->count(), static_cast<int>(c.after.size())) << "redraw on puts every line in";
    EXPECT_EQ(All(lb), c.after);
    DestroyWindow(dlg_);
    dlg_ = nullptr;
  }
}

TEST_F(ListBoxTest, NoSelectionIsPossibleWithNoSel) {
  HWND lb = OpenList();
  Add(lb, u"a");
  auto* view = qobject_cast<QAbstractItemView*>(vuser::WidgetFromHwnd(lb));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->selectionMode(), QAbstractItemView::NoSelection);
  HWND sel = OpenList(kListStyle & ~LBS_NOSEL);
  Add(sel, u"a");
  Add(sel, u"b");
  EXPECT_EQ(SendMessageW(sel, LB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(SendMessageW(sel, LB_GETCURSEL, 0, 0), 1);
}

std::vector<int> g_lbNotes;
INT_PTR CALLBACK Notes(HWND, UINT m, WPARAM w, LPARAM) {
  if (m == WM_COMMAND && LOWORD(w) == 1001) g_lbNotes.push_back(HIWORD(w));
  return m == WM_INITDIALOG;
}

TEST_F(ListBoxTest, UserSelectionNotifiesWithLbsNotifyButMessagesDoNot) {
  DialogBuilder b(DS_SETFONT | WS_POPUP | WS_CAPTION, 0, 0, 0, 200, 150, u"Notify");
  b.Add({0x83, u"", u"", 0, 1001, kListStyle & ~LBS_NOSEL, 10, 10, 131, 120});
  HWND dlg = Own(CreateDialogIndirectParamW(nullptr, b.Get(), nullptr, Notes, 0));
  HWND lb = GetDlgItem(dlg, 1001);
  Add(lb, u"first");
  Add(lb, u"second");
  ShowWindow(dlg, SW_SHOW);
  g_lbNotes.clear();
  SendMessageW(lb, LB_SETCURSEL, 0, 0);
  EXPECT_TRUE(g_lbNotes.empty());
  auto* view = qobject_cast<QAbstractItemView*>(vuser::WidgetFromHwnd(lb));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  QRect second = view->visualRect(view->model()->index(1, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second.center());
  EXPECT_EQ(g_lbNotes, std::vector<int>{LBN_SELCHANGE});
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), 1);
}

// LBN_SELCHANGE reports the user's choice only: lines that messages add or
// take away around the selected one notify nobody, even though the selected
// line moves or goes.
TEST_F(ListBoxTest, MessagesThatMoveOrDropTheSelectionDoNotNotify) {
  struct Case {
    UINT msg;
    WPARAM w;
    const char16_t* s;
  };
  const Case cases[] = {
      {LB_DELETESTRING, 1, nullptr},
      {LB_DELETESTRING, 0, nullptr},
      {LB_INSERTSTRING, 0, u"before"},
      {LB_RESETCONTENT, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "message 0x" << std::hex << c.msg << " wParam " << std::dec << c.w);
    DialogBuilder b(DS_SETFONT | WS_POPUP | WS_CAPTION, 0, 0, 0, 200, 150, u"Notify");
    b.Add({0x83, u"", u"", 0, 1001, kListStyle & ~LBS_NOSEL, 10, 10, 131, 120});
    HWND dlg = Own(CreateDialogIndirectParamW(nullptr, b.Get(), nullptr, Notes, 0));
    HWND lb = GetDlgItem(dlg, 1001);
    for (const char16_t* line : {u"first", u"second", u"third"}) Add(lb, line);
    ASSERT_EQ(SendMessageW(lb, LB_SETCURSEL, 1, 0), 1);
    g_lbNotes.clear();
    SendMessageW(lb, c.msg, c.w, reinterpret_cast<LPARAM>(c.s));
    EXPECT_TRUE(g_lbNotes.empty()) << g_lbNotes.size() << " notifications";
    DestroyWindow(dlg);
  }
}

TEST_F(ListBoxTest, SortedListBoxesSortCaseInsensitively) {
  HWND lb = OpenList(kListStyle | LBS_SORT);
  Add(lb, u"beta");
  Add(lb, u"Alpha");
  EXPECT_EQ(Add(lb, u"gamma"), 2);
  EXPECT_EQ(All(lb), (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
}

TEST_F(ListBoxTest, InitStorageIsAHintThatCountsRoom) {
  HWND lb = OpenList();
  Add(lb, u"x");
  EXPECT_EQ(SendMessageW(lb, LB_INITSTORAGE, 100, 100 * 18), 101);
  EXPECT_EQ(SendMessageW(lb, LB_INITSTORAGE, static_cast<WPARAM>(-1), 0), LB_ERRSPACE);
  EXPECT_EQ(SendMessageW(lb, LB_GETCOUNT, 0, 0), 1);
}

TEST_F(ListBoxTest, TopIndexScrollsAndAResetShowsTheTop) {
  HWND lb = OpenList();
  ShowWindow(dlg_, SW_SHOW);
  for (int i = 0; i < 60; ++i) Add(lb, u"line");
  EXPECT_EQ(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 0);
  EXPECT_EQ(SendMessageW(lb, LB_SETTOPINDEX, 20, 0), LB_OKAY);
  EXPECT_EQ(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 20);
  EXPECT_EQ(SendMessageW(lb, LB_SETTOPINDEX, 60, 0), LB_ERR);
  SendMessageW(lb, LB_RESETCONTENT, 0, 0);
  for (int i = 0; i < 60; ++i) Add(lb, u"line");
  EXPECT_EQ(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 0);
}

TEST_F(ListBoxTest, HorizontalScrollRangeIsTheExtent) {
  HWND lb = OpenList();
  ShowWindow(dlg_, SW_SHOW);
  Add(lb, u"a line far longer than the list box is wide, which Windows clips without an extent");
  auto* view = qobject_cast<QAbstractItemView*>(vuser::WidgetFromHwnd(lb));
  QCoreApplication::processEvents();
  EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
  int width = view->viewport()->width();
  SendMessageW(lb, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(width + 300), 0);
  EXPECT_EQ(SendMessageW(lb, LB_GETHORIZONTALEXTENT, 0, 0), width + 300);
  EXPECT_TRUE(WaitFor([&] { return view->horizontalScrollBar()->maximum() >= 300; }));
}

class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST_F(ListBoxTest, NoRepaintWhileRedrawIsOffAndOneAfter) {
  HWND lb = OpenList();
  ShowWindow(dlg_, SW_SHOW);
  auto* view = qobject_cast<QAbstractItemView*>(vuser::WidgetFromHwnd(lb));
  ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
  QCoreApplication::processEvents();
  PaintCounter counter;
  view->viewport()->installEventFilter(&counter);
  SendMessageW(lb, WM_SETREDRAW, FALSE, 0);
  for (int i = 0; i < 50; ++i) Add(lb, u"refresh");
  SendMessageW(lb, LB_RESETCONTENT, 0, 0);
  for (int i = 0; i < 50; ++i) Add(lb, u"again");
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, 0);
  SendMessageW(lb, WM_SETREDRAW, TRUE, 0);
  EXPECT_TRUE(WaitFor([&] { return counter.paints >= 1; }));
  EXPECT_LE(counter.paints, 2);
  view->viewport()->removeEventFilter(&counter);
}

// Subclassing as the framework does it: the new procedure sees every
// message first and hands on to the class procedure with CallWindowProcW.
WNDPROC g_old = nullptr;
std::vector<UINT> g_seen;
LRESULT CALLBACK Sub(HWND h, UINT m, WPARAM w, LPARAM l) {
  g_seen.push_back(m);
  if (m == WM_APP) return 77;
  return CallWindowProcW(g_old, h, m, w, l);
}

TEST_F(ListBoxTest, SubclassedListBoxStillAnswersItsMessages) {
  HWND lb = OpenList();
  g_seen.clear();
  g_old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(lb, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Sub)));
  ASSERT_TRUE(g_old);
  EXPECT_EQ(GetWindowLongPtrW(lb, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(Sub));
  EXPECT_EQ(Add(lb, u"one"), 0);
  EXPECT_EQ(Add(lb, u"two"), 1);
  EXPECT_EQ(SendMessageW(lb, WM_APP, 0, 0), 77);
  EXPECT_EQ(Text(lb, 1), u"two");
  EXPECT_EQ(g_seen.front(), static_cast<UINT>(LB_ADDSTRING));
  SetWindowLongPtrW(lb, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_old));
  g_seen.clear();
  Add(lb, u"three");
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(SendMessageW(lb, LB_GETCOUNT, 0, 0), 3);
}

// Lines are file names from outside: a name that starts with what looks like
// a byte-order mark, or holds an escaped byte, comes back unit for unit.
TEST_F(ListBoxTest, LinesKeepEveryCodeUnitOfTheirText) {
  HWND lb = OpenList();
  const std::u16string names[] = {
      std::u16string(u"\uFEFFFile0000"),
      std::u16string(u"\uFFFEFile0001"),
      std::u16string(1, char16_t(0xDC80)) + u"File0002",
      std::u16string(u"File0003\uFEFF"),
  };
  for (const std::u16string& name : names) Add(lb, name.c_str());
  ASSERT_EQ(SendMessageW(lb, LB_GETCOUNT, 0, 0), static_cast<LRESULT>(std::size(names)));
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(SendMessageW(lb, LB_GETTEXTLEN, i, 0), static_cast<LRESULT>(names[i].size()));
    EXPECT_EQ(Text(lb, static_cast<int>(i)), names[i]);
  }
}

}  // namespace
