// Controls driven as the program drives them: clicks notify the parent,
// read-only edits refuse typing, static texts draw mnemonics (or not, with
// SS_NOPREFIX), group boxes and statics let clicks through to what lies
// beneath, enabling greys a control and reports the previous state.
#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QStyle>
#include <QTest>
#include <QTextLayout>
#include <QWidget>

#include <map>
#include <string>

#include "DialogBuilder.h"
#include "UserFixture.h"

using vtest::DialogBuilder;

namespace {

std::vector<std::pair<int, int>> g_notes;  // (id, code) of WM_COMMAND
std::vector<HWND> g_from;
INT_PTR CALLBACK Proc(HWND, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND) {
    g_notes.push_back({LOWORD(w), HIWORD(w)});
    g_from.push_back(reinterpret_cast<HWND>(l));
    return TRUE;
  }
  return m == WM_INITDIALOG;
}

enum { kEdit = 1004, kGroup = 10, kDelete = 1003, kPlain = 20, kNoPrefix = 21, kDoubled = 22, kLiteral = 23 };

class ControlsTest : public vtest::UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    g_notes.clear();
    g_from.clear();
    static DialogBuilder b = [] {
      DialogBuilder d(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 200,
                      140, u"Controls");
      // The group box comes before the button it frames, as "Actions" does
      // before "Delete Files" in the program's dialog: the box lies above it.
      d.Add({0x80, u"", u"Actions", 0, kGroup, WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 7, 7, 180, 40})
          .Add({0x80, u"", u"Delete Files", 0, kDelete, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 20, 20, 51, 14})
          .Add({0x81, u"", u"", 0, kEdit, WS_CHILD | WS_VISIBLE | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP,
                10, 55, 120, 14})
          .Add({0x82, u"", u"&A", 0, kPlain, WS_CHILD | WS_VISIBLE | SS_LEFT, 10, 80, 40, 8})
          .Add({0x82, u"", u"&A", 0, kNoPrefix, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 60, 80, 40, 8})
          .Add({0x82, u"", u"A && B", 0, kDoubled, WS_CHILD | WS_VISIBLE | SS_LEFT, 10, 95, 40, 8})
          .Add({0x82, u"", u"A & B", 0, kLiteral, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 60, 95, 40, 8});
      return d;
    }();
    dlg_ = Own(CreateDialogIndirectParamW(nullptr, b.Get(), nullptr, Proc, 0));
    ASSERT_TRUE(dlg_);
    ShowWindow(dlg_, SW_SHOW);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(vuser::WidgetFromHwnd(dlg_)));
  }
  QWidget* W(int id) { return vuser::WidgetFromHwnd(GetDlgItem(dlg_, id)); }
  HWND dlg_ = nullptr;
};

TEST_F(ControlsTest, ClicksNotifyTheParentWithTheButtonsHandle) {
  HWND del = GetDlgItem(dlg_, kDelete);
  SendMessageW(del, BM_CLICK, 0, 0);
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_notes[0], std::make_pair(int{kDelete}, int{BN_CLICKED}));
  EXPECT_EQ(g_from[0], del);
  // A real mouse click inside the group box's frame reaches the button.
  QWidget* dw = vuser::WidgetFromHwnd(dlg_);
  QPoint at = W(kDelete)->geometry().center();
  QTest::mouseClick(dw->windowHandle(), Qt::LeftButton, {}, at);
  EXPECT_TRUE(WaitFor([] { return g_notes.size() == 2; }));
  EXPECT_EQ(EnableWindow(del, FALSE), FALSE);  // it was enabled
  EXPECT_FALSE(IsWindowEnabled(del));
  EXPECT_FALSE(W(kDelete)->isEnabled());
  EXPECT_NE(EnableWindow(del, FALSE), FALSE);  // already disabled
  SendMessageW(del, BM_CLICK, 0, 0);
  QTest::mouseClick(dw->windowHandle(), Qt::LeftButton, {}, at);
  QCoreApplication::processEvents();
  EXPECT_EQ(g_notes.size(), 2u);
  EnableWindow(del, TRUE);
  EXPECT_TRUE(W(kDelete)->isEnabled());
}

TEST_F(ControlsTest, ReadOnlyEditRefusesTypingButTakesWindowText) {
  HWND e = GetDlgItem(dlg_, kEdit);
  SetDlgItemTextW(dlg_, kEdit, u"/home/ann/demo");
  g_notes.clear();
  SetFocus(e);
  ASSERT_TRUE(WaitFor([&] { return GetFocus() == e; }));
  QTest::keyClicks(W(kEdit), QStringLiteral("typed"));
  QTest::keyClick(W(kEdit), Qt::Key_Backspace);
  WCHAR buf[64];
  EXPECT_EQ(GetDlgItemTextW(dlg_, kEdit, buf, 64), 14u);
  EXPECT_EQ(std::u16string(buf), u"/home/ann/demo");
  EXPECT_TRUE(g_notes.empty());
  SendMessageW(e, EM_SETREADONLY, FALSE, 0);
  QTest::keyClick(W(kEdit), Qt::Key_End);
  QTest::keyClicks(W(kEdit), QStringLiteral("/x"));
  EXPECT_EQ(vtest::TextOf(e), u"/home/ann/demo/x");
  EXPECT_FALSE(g_notes.empty());
  EXPECT_EQ(g_notes.back(), std::make_pair(int{kEdit}, int{EN_CHANGE}));
}

TEST_F(ControlsTest, StaticTextDrawsMnemonicsUnlessNoPrefix) {
  auto shot = [&](int id) { return W(id)->grab().toImage(); };
  // "&&" and SS_NOPREFIX both show one ampersand, so they draw alike...
  EXPECT_EQ(shot(kDoubled), shot(kLiteral));
  // ...while "&A" is a mnemonic in one and literal text in the other.
  EXPECT_NE(shot(kPlain), shot(kNoPrefix));
  EXPECT_EQ(vtest::TextOf(GetDlgItem(dlg_, kNoPrefix)), u"&A");
}

TEST_F(ControlsTest, StaticsAndGroupBoxesLetClicksThrough) {
  EXPECT_TRUE(W(kGroup)->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(W(kPlain)->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_FALSE(W(kDelete)->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(SendMessageW(GetDlgItem(dlg_, kGroup), WM_GETDLGCODE, 0, 0), DLGC_STATIC);
}

TEST_F(ControlsTest, ApplicationUsesTheClassicStyleAndCommonControlsInit) {
  EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("windows"));
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
  EXPECT_TRUE(InitCommonControlsEx(&icc));
}

// Which fonts a line of text takes its glyphs from, and how many from each.
std::map<std::string, qsizetype> GlyphSources(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  std::map<std::string, qsizetype> out;
  for (const QGlyphRun& run : layout.glyphRuns()) out[run.rawFont().familyName().toLower().toStdString()] += run.glyphIndexes().size();
  return out;
}

// Every edit lays out its empty text in the application font as it is made.
// Once the font system is up that font names an installed family (sparing
// fontconfig a sort of every font for a face it cannot have), and still
// draws every glyph from the same fonts as the face it stands for.
TEST_F(ControlsTest, TheApplicationFontNamesAnInstalledFamilyAndDrawsTheSameGlyphs) {
  const QFont app = QApplication::font();
  ASSERT_FALSE(app.families().isEmpty());
  EXPECT_TRUE(QFontDatabase::families().contains(app.families().first(), Qt::CaseInsensitive))
      << app.families().first().toStdString();
  QFont face(QStringLiteral("MS Shell Dlg"));
  face.setPixelSize(app.pixelSize());
  const QString text = QStringLiteral("Aé Ωж א ع 中 ★ ∀ ✓ ₿ ⅓ ǅ ṩ report.txt");
  EXPECT_EQ(GlyphSources(app, text), GlyphSources(face, text));
}

}  // namespace
