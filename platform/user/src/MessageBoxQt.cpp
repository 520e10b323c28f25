// MessageBoxW as a QMessageBox run in its own nested loop (so timers and
// posted messages keep flowing), over a disabled owner; open boxes are
// listed for tests, which answer them through the test hooks.
#include <user/TestHooks.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include "FontStart.h"
#include "WindowRecord.h"

using namespace vuser::detail;

namespace {

struct OpenBox {
  QMessageBox* box;
  vuser::test::MessageBoxInfo info;
};
std::vector<OpenBox>& Boxes() {
  static auto* v = new std::vector<OpenBox>;
  return *v;
}

int ResultOf(int button) {
  switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Ignore: return IDIGNORE;
  }
  return 0;
}

QMessageBox::StandardButton ButtonOf(int id) {
  switch (id) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
  }
  return QMessageBox::NoButton;
}

}  // namespace

int MessageBoxW(HWND hWnd, LPCWSTR text, LPCWSTR caption, UINT type) {
  vuser::EnsureApplication();
  AwaitFontSystem();
  HWND owner = hWnd ? TopLevelOf(hWnd) : nullptr;
  QWidget* ow = vuser::WidgetFromHwnd(owner);
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
    case MB_ICONASTERISK: icon = QMessageBox::Information; break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QMessageBox::StandardButton escape = QMessageBox::Ok;
  switch (type & 0xF) {
    case MB_OKCANCEL: buttons = QMessageBox::Ok | QMessageBox::Cancel; escape = QMessageBox::Cancel; break;
    case MB_YESNO: buttons = QMessageBox::Yes | QMessageBox::No; escape = QMessageBox::NoButton; break;
  }
  std::u16string cap = caption ? std::u16string(caption) : std::u16string(u"Error");
  std::u16string body = text ? std::u16string(text) : std::u16string();
  QMessageBox box(icon, ToQt(cap), ToQt(body), buttons, ow);
  box.setTextFormat(Qt::PlainText);
  if (escape != QMessageBox::NoButton) box.setEscapeButton(escape);
  if (type & MB_SYSTEMMODAL) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // Task- and system-modal boxes (and unowned ones) hold off every window of
  // the program; an owned box only its owner's.
  bool all = !ow || (type & (MB_SYSTEMMODAL | MB_TASKMODAL));
  box.setWindowModality(all ? Qt::ApplicationModal : Qt::WindowModal);
  bool reenable = owner && IsWindowEnabled(owner);
  if (reenable) EnableWindow(owner, FALSE);
  Boxes().push_back(OpenBox{&box, vuser::test::MessageBoxInfo{body, cap, type, owner}});
  // A message box takes the activation when it appears, also where no
  // window manager hands it out (a bare X server).
  QTimer::singleShot(0, &box, [&box] {
    box.raise();
    box.activateWindow();
  });
  int r;
  {
    QueueDispatchScope dispatch;
    r = box.exec();
  }
  auto& v = Boxes();
  v.erase(std::remove_if(v.begin(), v.end(), [&](const OpenBox& b) { return b.box == &box; }), v.end());
  if (reenable && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (IsWindow(owner) && ow) ow->activateWindow();  // the owner gets the activation back, as on Windows
  int id = ResultOf(r);
  if (!id) id = (type & 0xF) == MB_OK ? IDOK : IDCANCEL;
  return id;
}

namespace vuser::test {

std::vector<MessageBoxInfo> OpenMessageBoxes() {
  std::vector<MessageBoxInfo> v;
  for (auto& b : Boxes()) v.push_back(b.info);
  return v;
}

bool PressMessageBoxButton(size_t index, int id) {
  if (index >= Boxes().size()) return false;
  QAbstractButton* b = Boxes()[index].box->button(ButtonOf(id));
  if (!b) return false;
  b->click();
  return true;
}

int CloseAllMessageBoxes() {
  int n = 0;
  for (auto& b : Boxes()) {
    b.box->done(QMessageBox::Cancel);
    ++n;
  }
  return n;
}

}  // namespace vuser::test
