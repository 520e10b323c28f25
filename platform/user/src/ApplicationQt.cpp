// The Qt application as the user layer needs it: the classic look, the
// dialog font resolved to an installed font, system metrics.
#include <user/Window.h>

#include <QApplication>
#include <QFont>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>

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
