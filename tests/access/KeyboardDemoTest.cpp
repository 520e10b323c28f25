// The whole demonstration by keyboard alone, in the running dialog: the tab
// order both ways, Space and Enter on the buttons, the system menu by
// Alt+Space and its About entry by mnemonic, Escape out of the About box and
// Alt+X to leave. After each command the disk shows what a user outside
// the transaction would see, and after the next tick both views agree.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QWidget>
#include <user/TestHooks.h>
#include <user/Window.h>

#include "MainDialogFixture.h"

using vtest::DialogScript;

namespace {

using Names = std::vector<std::u16string>;
using Files = std::vector<std::string>;

class KeyboardDemoTest : public MainDialogFixture {
 protected:
  static QWidget* KeyTarget() {
    if (QWidget* popup = QApplication::activePopupWidget()) return popup;
    if (QWidget* w = QApplication::focusWidget()) return w;
    return vuser::WidgetFromHwnd(GetFocus());
  }
  static void Key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* w = KeyTarget();
    ASSERT_NE(w, nullptr) << "no widget has the keyboard";
    QTest::keyClick(w, k, mods);
  }
  static QMessageBox* OpenBox() {
    if (vuser::test::OpenMessageBoxes().empty()) return nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<QMessageBox*>(t); m && m->isVisible()) return m;
    return nullptr;
  }
  int Focused() const { return GetFocus() ? GetDlgCtrlID(GetFocus()) : 0; }
  // Tabs (or Shift+Tabs) to control id; fails if a full round never reaches it.
  void TabTo(int id, bool back = false) {
    for (int i = 0; i < 25 && Focused() != id; ++i) Key(Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    ASSERT_EQ(Focused(), id);
  }
  bool ViewsAre(const Names& transacted, const Names& regular) const {
    return View(IDC_TRANSACTION_VIEW) == transacted && View(IDC_REGULAR_VIEW) == regular;
  }
};

TEST_F(KeyboardDemoTest, TheDemonstrationWithoutTheMouse) {
  const Names none, file{u"File0000"};
  Names renamed;
  DialogScript script;
  script
      .When([&] { return Up() && vuser::WidgetFromHwnd(Dlg())->isActiveWindow() && Focused() == IDOK; },
            [&] {
              // The tab order is the template's, past the disabled Commit and Rollback, round to Exit.
              const std::vector<int> forward{IDC_CREATE_FILE,     IDC_TRANSACTION_VIEW, IDC_RENAME_FILES,
                                             IDC_FOLDER,          IDC_BROWSE,           IDC_EXPLORE,
                                             IDC_REGULAR_VIEW,    IDC_CREATE_TRANSACTION, IDC_DELETE_FILES,
                                             IDOK};
              std::vector<int> seen;
              for (size_t i = 0; i < forward.size(); ++i) {
                Key(Qt::Key_Tab);
                seen.push_back(Focused());
              }
              EXPECT_EQ(seen, forward);
              seen.clear();
              for (size_t i = 0; i < forward.size(); ++i) {
                Key(Qt::Key_Tab, Qt::ShiftModifier);
                seen.push_back(Focused());
              }
              std::vector<int> backward(forward.rbegin() + 1, forward.rend());
              backward.push_back(IDOK);
              EXPECT_EQ(seen, backward);

              TabTo(IDC_CREATE_TRANSACTION);
              Key(Qt::Key_Space);
              EXPECT_TRUE(IsWindowEnabled(Item(IDC_COMMIT_TRANSACTION)));
              EXPECT_FALSE(IsWindowEnabled(Item(IDC_CREATE_TRANSACTION)));
              TabTo(IDC_CREATE_FILE);
              Key(Qt::Key_Space);
              EXPECT_EQ(OnDisk(), Files{}) << "created inside the transaction: not on disk yet";
            })
      .When([&] { return ViewsAre(file, none); },
            [&] {
              TabTo(IDC_COMMIT_TRANSACTION);
              Key(Qt::Key_Return);
              EXPECT_EQ(OnDisk(), Files{"File0000"}) << "committed";
              EXPECT_FALSE(IsWindowEnabled(Item(IDC_COMMIT_TRANSACTION)));
            })
      .When([&] { return ViewsAre(file, file); },
            [&] {
              TabTo(IDC_CREATE_TRANSACTION);
              Key(Qt::Key_Return);
              TabTo(IDC_RENAME_FILES);
              Key(Qt::Key_Space);
              EXPECT_EQ(OnDisk(), Files{"File0000"}) << "renamed inside the transaction only";
            })
      .When([&] { return View(IDC_TRANSACTION_VIEW) != file; },
            [&] {
              renamed = View(IDC_TRANSACTION_VIEW);
              ASSERT_EQ(renamed.size(), 1u);
              EXPECT_EQ(renamed[0].size(), 9u);
              EXPECT_EQ(renamed[0].substr(0, 8), u"File0000");
              EXPECT_EQ(View(IDC_REGULAR_VIEW), file);
              TabTo(IDC_ROLLBACK_TRANSACTION, true);
              Key(Qt::Key_Space);
              EXPECT_EQ(OnDisk(), Files{"File0000"}) << "rolled back: unchanged";
              EXPECT_TRUE(IsWindowEnabled(Item(IDC_CREATE_TRANSACTION)));
            })
      .When([&] { return ViewsAre(file, file); },
            [&] {
              TabTo(IDC_DELETE_FILES, true);
              Key(Qt::Key_Space);
              EXPECT_EQ(OnDisk(), Files{}) << "deleted outside any transaction";
            })
      .When([&] { return ViewsAre(none, none); }, [&] { Key(Qt::Key_Space, Qt::AltModifier); })
      .When([&] { return QApplication::activePopupWidget() != nullptr; },
            [&] {
              auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
              ASSERT_NE(menu, nullptr);
              QStringList items;
              for (QAction* a : menu->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
              EXPECT_EQ(items, (QStringList{"&Move", "-", "&Close\tAlt+F4", "-", "&About Varnel..."}));
              Key(Qt::Key_A);  // the About entry's mnemonic
            })
      .When([&] { return vuser::test::ModalLoopDepth() == 2 && GetActiveWindow() != Dlg(); },
            [&] {
              EXPECT_EQ(vtest::WindowText(GetActiveWindow()), u"About Varnel");
              EXPECT_FALSE(IsWindowEnabled(Dlg()));
              Key(Qt::Key_Escape);
            })
      .When([&] { return vuser::test::ModalLoopDepth() == 1 && IsWindowEnabled(Dlg()) && Focused() != 0; },
            [&] {
              EXPECT_TRUE(IsWindow(Dlg()));
              Key(Qt::Key_X, Qt::AltModifier);  // Exit's mnemonic
            });
  EXPECT_EQ(Run(script), IDOK);
  EXPECT_EQ(OnDisk(), Files{});
}

// Leaving by keyboard beyond Enter, Escape and Alt+F4: Close from the
// system menu by its mnemonic, and Exit's mnemonic without Alt, which works
// from a button but not from a list box, which takes letters itself.
TEST_F(KeyboardDemoTest, SystemMenuCloseByItsMnemonic) {
  DialogScript script;
  script.When([&] { return Up() && Focused() == IDOK; }, [&] { Key(Qt::Key_Space, Qt::AltModifier); })
      .When([&] { return QApplication::activePopupWidget() != nullptr; }, [&] { Key(Qt::Key_C); });
  EXPECT_EQ(Run(script), IDCANCEL);
}

TEST_F(KeyboardDemoTest, ExitMnemonicWithoutAltFromAButtonOnly) {
  bool stayed = false;
  DialogScript script;
  script.When([&] { return Up() && Focused() == IDOK; },
              [&] {
                TabTo(IDC_TRANSACTION_VIEW);
                Key(Qt::Key_X);
                stayed = IsWindowVisible(Dlg()) && Focused() == IDC_TRANSACTION_VIEW;
                TabTo(IDC_CREATE_FILE, true);
                Key(Qt::Key_X);
              });
  EXPECT_EQ(Run(script), IDOK);
  EXPECT_TRUE(stayed) << "x typed into the list box does not exit";
}

// The box the framework shows for a failed command (Rename Files on a name
// shorter than eight characters) is answered by keyboard, and the keyboard
// is the dialog's again afterwards.
TEST_F(KeyboardDemoTest, TheFrameworksMessageBoxAnswersEnter) {
  Touch("a");
  DialogScript script;
  script.When([&] { return Up() && Focused() == IDOK; },
              [&] {
                TabTo(IDC_RENAME_FILES);
                vtest::PressKey(Qt::Key_Space);  // posted: the box opens outside this step
              })
      .When([&] { return OpenBox() && OpenBox()->focusWidget(); },
            [&] {
              EXPECT_EQ(vuser::test::OpenMessageBoxes()[0].owner, Dlg());
              QWidget* button = OpenBox()->focusWidget();
              QApplication::postEvent(button, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
              QApplication::postEvent(button, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
            })
      .When([&] { return vuser::test::OpenMessageBoxes().empty() && IsWindowEnabled(Dlg()) && Focused() != 0; },
            [&] { Key(Qt::Key_X, Qt::AltModifier); });
  EXPECT_EQ(Run(script, 20000), IDOK);
  EXPECT_EQ(OnDisk(), Files{"a"});
}

}  // namespace
