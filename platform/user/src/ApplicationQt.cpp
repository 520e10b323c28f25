// The Qt application as the user layer needs it: the classic look, the
// dialog font resolved to an installed font, system metrics.
#include <user/Window.h>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>

#include "FontStart.h"
#include "WindowRecord.h"

namespace {

QApplication* g_app = nullptr;
bool g_configured = false;

void Configure() {
  g_configured = true;
  // "MS Shell Dlg" and its relatives name no installed font; Liberation Sans
  // is metric-compatible with the Windows sans-serif fonts.
  const QStringList sans{QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                         QStringLiteral("DejaVu Sans")};
  for (const char* f : {"MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Microsoft Sans Serif", "Tahoma",
                        "Segoe UI", "System"})
    QFont::insertSubstitutions(QString::fromLatin1(f), sans);
  if (QStyle* s = QStyleFactory::create(QStringLiteral("Windows"))) {
    QApplication::setStyle(s);
    QApplication::setPalette(s->standardPalette());
  }
  QFont font(QStringLiteral("MS Shell Dlg"));
  font.setPixelSize(11);  // 8 points at 96 dots per inch
  QApplication::setFont(font);
  QApplication::setQuitOnLastWindowClosed(false);
  vuser::detail::InstallAccessibility();
}

}  // namespace

// Qt asks fontconfig for the fallbacks of a family it does not have (a sort
// of every installed font) before it tries that family's substitutes, and a
// Windows face ("MS Shell Dlg") is never installed. So the first installed
// substitute is named, and the rest follow it as the fallbacks Qt would
// have tried next.
QStringList vuser::detail::InstalledFamilies(const QString& face) {
  const QStringList subs = QFont::substitutes(face);
  if (subs.isEmpty()) return {face};
  const QStringList installed = QFontDatabase::families();
  if (installed.contains(face, Qt::CaseInsensitive)) return {face};
  for (qsizetype i = 0; i < subs.size(); ++i)
    if (installed.contains(subs[i], Qt::CaseInsensitive)) return subs.mid(i);
  return {face};
}

// Every edit control lays out its empty text in the application font as it
// is made, before it is given the dialog's: named as the dialog font is, it
// costs no fontconfig sort of its own. Its glyphs come from the same fonts.
void vuser::detail::SettleApplicationFont() {
  static bool settled = false;
  if (settled || !g_configured) return;
  settled = true;
  QFont font = QApplication::font();
  const QStringList families = InstalledFamilies(font.families().value(0));
  if (families != font.families()) {
    font.setFamilies(families);
    QApplication::setFont(font);
  }
}

namespace vuser {

void InitApplication(int& argc, char** argv) {
  if (!QCoreApplication::instance()) g_app = new QApplication(argc, argv);
  Configure();
}

void EnsureApplication() {
  if (QCoreApplication::instance()) {
    if (!g_configured) Configure();  // an application made elsewhere (a test's) gets the same set-up once
    return;
  }
  static int argc = 1;
  static char arg0[] = "varnel";
  static char* argv[] = {arg0, nullptr};
  InitApplication(argc, argv);
}

}  // namespace vuser

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* p) {
  if (p && p->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  vuser::EnsureApplication();
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      vuser::EnsureApplication();
      QScreen* s = QGuiApplication::primaryScreen();
      if (!s) return 0;
      return index == SM_CXSCREEN ? s->geometry().width() : s->geometry().height();
    }
  }
  return 0;
}

BOOL MessageBeep(UINT) {
  QApplication::beep();
  return TRUE;
}
