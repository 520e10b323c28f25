// How a Qt widget becomes a platform window: the bridge that the shell's
// folder browser (and any other Qt-backed window outside USER32's own
// classes) uses to get an HWND with a window procedure.
#pragma once
#include <winuser.h>

class QWidget;

namespace vuser {

// Gives w an HWND. Messages sent or posted to it reach proc; proc passes what
// it does not handle to DefWindowProcW. The HWND is destroyed (WM_DESTROY,
// WM_NCDESTROY sent) when w is deleted or DestroyWindow is called. parent may
// be null. id is the control identifier (0 for top-level windows).
HWND AttachWidget(QWidget* w, WNDPROC proc, HWND parent, int id);

// The widget behind hwnd, or null.
QWidget* WidgetFromHwnd(HWND hwnd);

// Runs a modal loop for the top-level window hwnd until EndModalLoop(hwnd).
// Owner windows are disabled meanwhile; timers and posted messages of every
// window keep being delivered. Returns the code given to EndModalLoop.
INT_PTR RunModalLoop(HWND hwnd, HWND owner);
void EndModalLoop(HWND hwnd, INT_PTR code);

// The Qt application, created on first need (main creates it first).
void EnsureApplication();

// Creates the Qt application for main: the classic "Windows" style, the
// dialog font's substitutes ("MS Shell Dlg" is Liberation Sans here), and no
// quitting when the last window closes (the program decides when it ends).
void InitApplication(int& argc, char** argv);

// For main, before InitApplication: starts the font system on a thread of
// its own, so that it overlaps the Qt application's construction and the
// program's start; the first window or text that needs fonts waits for it.
void StartFontSystem();

}  // namespace vuser
