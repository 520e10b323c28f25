// The record behind every HWND and the table that maps handles to records.
// A handle is a never-reused number, so a stale HWND is simply not found
// (IsWindow false) instead of reaching a newer window. Records are shared
// so that a window procedure may destroy its own window mid-message.
#pragma once
#include <user/Window.h>
#include <winuser.h>

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace vuser::detail {

struct WindowRecord {
  HWND hwnd = nullptr;
  QPointer<QWidget> widget;
  WNDPROC proc = nullptr;
  std::u16string className;
  std::u16string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  HINSTANCE instance = nullptr;
  HWND parent = nullptr;  // child windows only
  HWND owner = nullptr;   // top-level windows only
  std::vector<HWND> children;  // creation order = z-order from the top
  LONG_PTR userData = 0;
  bool destroying = false;
  bool attached = false;  // widget made elsewhere (AttachWidget)
  HICON iconBig = nullptr;
  HICON iconSmall = nullptr;
  HFONT font = nullptr;
  HMENU sysMenu = nullptr;
  HWND disabledFocus = nullptr;  // top-level windows: a disabled control that kept the focus
  bool accessibleQueried = false;  // an accessibility interface exists

  // Dialogs.
  bool isDialog = false;
  DLGPROC dlgProc = nullptr;
  LONG_PTR msgResult = 0;
  LONG_PTR dlgUser = 0;
  int defId = 0;
  bool ended = false;
  INT_PTR endResult = 0;
  int baseX = 0, baseY = 0;  // dialog base units in pixels
  POINT templatePos{0, 0};
  bool placed = false;
  bool recentre = false;  // centred before the window manager told the frame's size

  // Painting: the painter of the paint event in progress, and the image that
  // BeginPaint/GetDC draw into outside one.
  QPainter* paintPainter = nullptr;
  QImage offscreen;

  // Pushes rec->text into the widget (set by each control class).
  std::function<void()> applyText;
};

using RecordPtr = std::shared_ptr<WindowRecord>;

RecordPtr Lookup(HWND h);
RecordPtr LookupWidget(const QWidget* w);  // w itself
RecordPtr LookupWidgetOrAncestor(const QWidget* w);
std::vector<RecordPtr> AllRecords();
HWND TopLevelOf(HWND h);

// Creates the record for w and sends WM_NCCREATE and WM_CREATE; null (and the
// widget deleted) when the procedure refuses.
struct CreateParams {
  QWidget* widget = nullptr;
  WNDPROC proc = nullptr;
  std::u16string className;
  const WCHAR* name = nullptr;  // may be an ordinal (0xFFFF, id)
  DWORD style = 0, exStyle = 0;
  HWND parent = nullptr, owner = nullptr;
  int id = 0;
  HINSTANCE instance = nullptr;
  LPVOID createParam = nullptr;
  int x = 0, y = 0, cx = 0, cy = 0;
  bool attached = false;
  std::function<void(WindowRecord&)> beforeCreate;
};
HWND CreateRecord(const CreateParams& p);

// Built-in control classes: a widget and the class procedure, or null.
QWidget* MakeControlWidget(std::u16string_view cls, DWORD style, QWidget* parent, WNDPROC* proc,
                           std::u16string* canonicalName);
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
QWidget* NewButtonWidget(DWORD style, QWidget* parent);
QWidget* NewEditWidget(DWORD style, QWidget* parent);
QWidget* NewStaticWidget(DWORD style, QWidget* parent);
QWidget* NewListBoxWidget(DWORD style, QWidget* parent);
void SetupButton(WindowRecord& rec);
void SetupEdit(WindowRecord& rec);
void SetupStatic(WindowRecord& rec);
void SetupListBox(WindowRecord& rec);

// Qt text from window text: '&' mnemonics mean the same in both.
QString ToQt(std::u16string_view s);
std::u16string FromQt(const QString& s);
size_t CopyText(const std::u16string& s, WCHAR* buf, size_t cch);  // returns chars copied

// Fonts handed out as HFONT (dialog fonts).
HFONT FontHandle(const QFont& f);
bool FontFromHandle(HFONT h, QFont* out);

// Queue and modal loops.
void PurgeMessagesFor(HWND h);
void KillTimersFor(HWND h);
void EndModalLoopsFor(HWND h, INT_PTR code);
// Held around a nested Qt loop (a message box): that loop dispatches the
// queue itself, also when it was entered from inside GetMessageW's pumping.
class QueueDispatchScope {
 public:
  QueueDispatchScope();
  ~QueueDispatchScope();
  QueueDispatchScope(const QueueDispatchScope&) = delete;
  QueueDispatchScope& operator=(const QueueDispatchScope&) = delete;

 private:
  int saved_;
};

// Accessibility: the factory for our own widgets, names for edits and list
// boxes from their labels, and the event for a changed name.
void InstallAccessibility();
QString StripMnemonic(const QString& s);
// The letter after the first single '&' of s ("&&" is a literal ampersand),
// upper-cased; 0 when s has none. The dialog manager and the screen reader's
// key binding read the same one.
char16_t MnemonicOf(const std::u16string& s);
void NameFromLabel(WindowRecord& rec);
void NameUnlabelledControls(HWND parent);
void NotifyNameChanged(QWidget* w);
void ListLinesChanged(WindowRecord& rec);  // after lines were added or removed

// Dialog manager pieces shared with the event bridge.
bool DialogKey(HWND dlg, HWND focus, int vk, bool alt, bool shift, bool ctrl, char16_t ch);
void UpdateDefaultButtonLook(HWND dlg, HWND focus);
void PlaceOnFirstShow(WindowRecord& rec);
void OpenSystemMenu(HWND h, int screenX, int screenY);  // -1,-1: at the window's corner
void DestroySystemMenuOf(WindowRecord& rec);
bool InKeyboardMove(HWND h);
void StartKeyboardMove(HWND h);
void InstallEventBridge();
void SetPendingFocus(HWND h);
// The disabled control whose focus w (its window's widget) holds, or null;
// told where Qt's focus went, so the hold ends when it moves on.
HWND DisabledFocusHeldBy(const QWidget* w);
void DisabledFocusMoved(const QWidget* now);

int MulDivRound(int a, int b, int c);

// Icons and painting.
void ApplyWindowIcon(WindowRecord& rec);      // WM_SETICON's effect on the widget
bool FillBackground(HDC dc, HWND h);          // WM_ICONERASEBKGND
bool IconImages(HICON h, QImage* primary);    // the image drawn at SM_CXICON

}  // namespace vuser::detail
