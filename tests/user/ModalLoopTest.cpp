// Timers and modal loops: WM_TIMER keeps arriving while a message box or a
// dialog runs its own loop over the window; setting a timer again resets
// it; KillTimer stops it; DialogBox disables its owner, returns EndDialog's
// result and destroys the dialog; message boxes carry text, caption, flags.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <QWidget>

#include "DialogBuilder.h"
#include "UserFixture.h"

using vtest::DialogBuilder;

namespace {

struct Ticks {
  int main = 0;
  int duringBox = 0;
  int boxResult = 0;
  bool ownerDisabledInBox = false;
};
Ticks g_ticks;
HWND g_main = nullptr;

LRESULT CALLBACK TimerWindow(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_TIMER && w == 10) {
    ++g_ticks.main;
    if (!vuser::test::OpenMessageBoxes().empty()) ++g_ticks.duringBox;
    return 0;
  }
  if (m == WM_APP) {
    g_ticks.boxResult = MessageBoxW(h, u"Out of memory.", u"Varnel", MB_OK | MB_ICONEXCLAMATION | MB_SYSTEMMODAL);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

class ModalLoopTest : public vtest::UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    g_ticks = Ticks{};
  }
};

TEST_F(ModalLoopTest, TimerTicksWhileAMessageBoxIsOpen) {
  auto* w = new QWidget;
  g_main = vuser::AttachWidget(w, TimerWindow, nullptr, 0);
  w->show();
  ASSERT_EQ(SetTimer(g_main, 10, 20, nullptr), 10u);
  // The box opens from a posted message, so its nested loop runs inside a
  // message handler, as the program's boxes do. While it runs, this stack
  // frame is below the loop: the checks run from a timer inside it.
  bool saw = false, ownerDisabled = false;
  vuser::test::MessageBoxInfo info;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto boxes = vuser::test::OpenMessageBoxes();
    if (boxes.empty()) return;
    if (!saw) {
      saw = true;
      info = boxes[0];
      ownerDisabled = !IsWindowEnabled(g_main);
      EXPECT_EQ(boxes.size(), 1u);
    }
    if (g_ticks.duringBox >= 3) {
      EXPECT_TRUE(vuser::test::PressMessageBoxButton(0, IDOK));
    }
  });
  poll.start(5);
  PostMessageW(g_main, WM_APP, 0, 0);
  EXPECT_TRUE(WaitFor([] { return g_ticks.boxResult != 0; }));
  poll.stop();
  ASSERT_TRUE(saw);
  EXPECT_EQ(info.text, u"Out of memory.");
  EXPECT_EQ(info.caption, u"Varnel");
  EXPECT_EQ(info.type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION | MB_SYSTEMMODAL));
  EXPECT_EQ(info.owner, g_main);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_GE(g_ticks.duringBox, 3);
  EXPECT_EQ(g_ticks.boxResult, IDOK);
  EXPECT_TRUE(vuser::test::OpenMessageBoxes().empty());
  EXPECT_TRUE(IsWindowEnabled(g_main));
  EXPECT_TRUE(KillTimer(g_main, 10));
  int before = g_ticks.main;
  bool later = false;
  QTimer::singleShot(100, [&] { later = true; });  // five periods of the killed timer
  EXPECT_TRUE(WaitFor([&] { return later; }));
  EXPECT_EQ(g_ticks.main, before);
  EXPECT_FALSE(KillTimer(g_main, 10));
  DestroyWindow(g_main);
  delete w;
}

TEST_F(ModalLoopTest, SettingATimerAgainResetsIt) {
  auto* w = new QWidget;
  HWND h = vuser::AttachWidget(w, TimerWindow, nullptr, 0);
  SetTimer(h, 10, 10, nullptr);
  EXPECT_TRUE(WaitFor([] { return g_ticks.main >= 1; }));
  SetTimer(h, 10, 3600 * 1000, nullptr);  // the same id: now once an hour
  QCoreApplication::processEvents();
  int before = g_ticks.main;
  bool later = false;
  QTimer::singleShot(150, [&] { later = true; });
  EXPECT_TRUE(WaitFor([&] { return later; }));
  EXPECT_LE(g_ticks.main, before + 1);  // at most a tick already queued before the reset
  DestroyWindow(h);
  delete w;
}

TEST_F(ModalLoopTest, TicksAreCoalescedAndStopWithTheWindow) {
  auto* w = new QWidget;
  HWND h = vuser::AttachWidget(w, TimerWindow, nullptr, 0);
  SetTimer(h, 10, 10, nullptr);
  // Without a loop running no tick is delivered; at most one waits.
  QTimer::singleShot(0, [] {});
  EXPECT_TRUE(WaitFor([] { return g_ticks.main >= 2; }));
  EXPECT_LE(vuser::test::PendingMessageCount(), 1u);
  DestroyWindow(h);
  EXPECT_FALSE(KillTimer(h, 10));  // the window took its timers with it
  EXPECT_EQ(SetTimer(h, 10, 10, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  delete w;
}

// Both timer calls name the window first: once it is gone they fail as every
// call on a stale handle does.
TEST_F(ModalLoopTest, TimerCallsOnADestroyedWindowFailWithInvalidHandle) {
  auto* w = new QWidget;
  HWND h = vuser::AttachWidget(w, TimerWindow, nullptr, 0);
  ASSERT_EQ(SetTimer(h, 10, 1000, nullptr), 10u);
  DestroyWindow(h);
  delete w;
  struct Case {
    const char* call;
    std::function<bool()> run;
  };
  const Case cases[] = {
      {"KillTimer", [h] { return KillTimer(h, 10) != FALSE; }},
      {"SetTimer", [h] { return SetTimer(h, 10, 1000, nullptr) != 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    SetLastError(0);
    EXPECT_FALSE(c.run());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  }
}

int g_ticksInBox = 0;
LRESULT CALLBACK BoxTimerWindow(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_TIMER && w == 10) {
    if (!vuser::test::OpenMessageBoxes().empty() && ++g_ticksInBox >= 3) vuser::test::PressMessageBoxButton(0, IDOK);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// A box opened from input that Qt delivers while the thread waits in
// GetMessageW (a click, here a Qt timer) runs its own loop, and that loop
// must go on delivering WM_TIMER as any modal loop does.
TEST_F(ModalLoopTest, TimerTicksUnderAMessageBoxOpenedWhileGetMessageWaits) {
  auto* w = new QWidget;
  HWND h = Own(vuser::AttachWidget(w, BoxTimerWindow, nullptr, 0));
  w->show();
  g_ticksInBox = 0;
  ASSERT_EQ(SetTimer(h, 10, 20, nullptr), 10u);
  int result = 0;
  QTimer::singleShot(0, [&] {
    result = MessageBoxW(h, u"Command failed.", u"Varnel", MB_OK | MB_ICONSTOP);
    PostQuitMessage(0);
  });
  vuser::test::ModalWatchdog dog(10000, [] {
    ADD_FAILURE() << "no WM_TIMER reached the window under the message box";
    vuser::test::CloseAllMessageBoxes();
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  EXPECT_GE(g_ticksInBox, 3);
  EXPECT_EQ(result, IDOK);
  KillTimer(h, 10);
  delete w;
}

int g_afterPeek = 0;
LRESULT CALLBACK PeekingWindow(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_APP) {
    MSG other;
    PeekMessageW(&other, nullptr, WM_USER + 5, WM_USER + 5, PM_NOREMOVE);  // matches nothing queued
    return 0;
  }
  if (m == WM_APP + 1) {
    ++g_afterPeek;
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// A handler that peeks at the queue must not leave the messages behind its
// own waiting for a later post: the running loop still dispatches them.
TEST_F(ModalLoopTest, MessagesQueuedBehindAPeekingHandlerAreStillDispatched) {
  auto* w = new QWidget;
  HWND h = Own(vuser::AttachWidget(w, PeekingWindow, nullptr, 0));
  g_afterPeek = 0;
  ASSERT_TRUE(PostMessageW(h, WM_APP, 0, 0));
  ASSERT_TRUE(PostMessageW(h, WM_APP + 1, 0, 0));
  EXPECT_TRUE(WaitFor([] { return g_afterPeek == 1; }));
  delete w;
}

struct DialogRun {
  int ticksInDialog = 0;
  bool ownerEnabledInDialog = true;
  HWND dlg = nullptr;
};
DialogRun g_run;

INT_PTR CALLBACK Modal(HWND dlg, UINT m, WPARAM w, LPARAM) {
  switch (m) {
    case WM_INITDIALOG:
      g_run.dlg = dlg;
      SetTimer(dlg, 3, 15, nullptr);
      return TRUE;
    case WM_TIMER:
      if (w == 3) {
        g_run.ownerEnabledInDialog = IsWindowEnabled(g_main);
        if (g_ticks.main >= 3) EndDialog(dlg, 42);
      }
      return TRUE;
  }
  return FALSE;
}

TEST_F(ModalLoopTest, DialogBoxRunsUntilEndDialogWhileTheOwnersTimerTicks) {
  auto* w = new QWidget;
  g_main = vuser::AttachWidget(w, TimerWindow, nullptr, 0);
  w->show();
  SetTimer(g_main, 10, 20, nullptr);
  DialogBuilder b(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 100, 50, u"About");
  b.Add({0x80, u"", u"OK", 0, IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 10, 50, 14});
  g_run = DialogRun{};
  INT_PTR r = DialogBoxIndirectParamW(nullptr, b.Get(), g_main, Modal, 0);
  EXPECT_EQ(r, 42);
  EXPECT_GE(g_ticks.main, 3);
  EXPECT_FALSE(g_run.ownerEnabledInDialog);
  EXPECT_TRUE(IsWindowEnabled(g_main));
  EXPECT_FALSE(IsWindow(g_run.dlg));
  KillTimer(g_main, 10);
  DestroyWindow(g_main);
  delete w;
}

TEST_F(ModalLoopTest, RunModalLoopDisablesTheOwnerUntilEndModalLoop) {
  auto* owner = new QWidget;
  HWND o = vuser::AttachWidget(owner, TimerWindow, nullptr, 0);
  auto* box = new QWidget;
  HWND b = vuser::AttachWidget(box, TimerWindow, o, 0);
  bool disabledDuring = false;
  QTimer::singleShot(20, [&] {
    disabledDuring = !IsWindowEnabled(o) && IsWindowVisible(b);
    vuser::EndModalLoop(b, 7);
  });
  EXPECT_EQ(vuser::RunModalLoop(b, o), 7);
  EXPECT_TRUE(disabledDuring);
  EXPECT_TRUE(IsWindowEnabled(o));
  DestroyWindow(b);
  DestroyWindow(o);
  delete box;
  delete owner;
}

INT_PTR CALLBACK BoxOwner(HWND dlg, UINT m, WPARAM, LPARAM) {
  switch (m) {
    case WM_INITDIALOG: return TRUE;
    case WM_APP: g_ticks.boxResult = MessageBoxW(dlg, u"Command failed.", u"Varnel", MB_OK | MB_ICONSTOP); return TRUE;
  }
  return FALSE;
}

// A message box over a dialog is answered from the keyboard and the mouse,
// although its owner is disabled while it is open: the input is the box's,
// not the owner's.
TEST_F(ModalLoopTest, MessageBoxOverADisabledDialogTakesKeysAndClicks) {
  struct Case {
    const char* name;
    std::function<void(QMessageBox*)> answer;
  };
  auto key = [](Qt::Key k) { return [k](QMessageBox* box) { QTest::keyClick(box->focusWidget(), k); }; };
  const Case cases[] = {
      {"Enter", key(Qt::Key_Return)},
      {"Escape", key(Qt::Key_Escape)},
      {"Space", key(Qt::Key_Space)},
      {"Click", [](QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton); }},
  };
  DialogBuilder b(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 120, 60, u"Owner");
  b.Add({0x80, u"", u"E&xit", 0, IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 10, 50, 14});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND dlg = Own(CreateDialogIndirectParamW(nullptr, b.Get(), nullptr, BoxOwner, 0));
    ASSERT_TRUE(dlg);
    ShowWindow(dlg, SW_SHOW);
    g_ticks = Ticks{};
    bool answered = false;
    vuser::test::ModalWatchdog dog(5000, [] { ADD_FAILURE() << "the box took no answer"; });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (answered || vuser::test::OpenMessageBoxes().empty()) return;
      QMessageBox* box = nullptr;
      for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMessageBox*>(t); m && m->isVisible()) box = m;
      if (!box || !box->focusWidget()) return;
      answered = true;
      c.answer(box);
    });
    poll.start(5);
    PostMessageW(dlg, WM_APP, 0, 0);
    EXPECT_TRUE(WaitFor([] { return g_ticks.boxResult != 0; }));
    poll.stop();
    EXPECT_TRUE(answered);
    EXPECT_EQ(g_ticks.boxResult, IDOK);
    EXPECT_TRUE(IsWindowEnabled(dlg));
    EXPECT_TRUE(IsWindow(dlg)) << "the input stayed in the box";
    DestroyWindow(dlg);
  }
}

TEST_F(ModalLoopTest, WatchdogEndsAHungLoop) {
  auto* w = new QWidget;
  HWND h = vuser::AttachWidget(w, TimerWindow, nullptr, 0);
  bool fired = false;
  {
    vuser::test::ModalWatchdog dog(50, [&] { fired = true; });
    EXPECT_EQ(vuser::RunModalLoop(h, nullptr), -1);
  }
  EXPECT_TRUE(fired);
  DestroyWindow(h);
  delete w;
}

}  // namespace
