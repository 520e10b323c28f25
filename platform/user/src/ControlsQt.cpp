// CreateWindowExW for the built-in control classes. Each class is a Qt
// widget driven by a real window procedure, so messages sent to a control
// (also after the framework subclasses it) do what they do on Windows.
#include <core/Utf.h>

#include "FontStart.h"
#include "WindowRecord.h"

using namespace vuser::detail;

HWND CreateWindowExW(DWORD exStyle, LPCWSTR cls, LPCWSTR name, DWORD style, int x, int y, int cx, int cy,
                     HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) {
  vuser::EnsureApplication();
  if (!cls || IS_INTRESOURCE(cls)) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (parent && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (!(style & WS_CHILD) || !parent) {
    // Only controls are created this way; top-level windows come from
    // dialog templates or from Qt widgets through AttachWidget.
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  AwaitFontSystem();
  WNDPROC proc = nullptr;
  std::u16string canonical;
  QWidget* pw = vuser::WidgetFromHwnd(parent);
  QWidget* w = MakeControlWidget(cls, style, pw, &proc, &canonical);
  if (!w) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  w->setGeometry(x, y, std::max(0, cx), std::max(0, cy));
  w->lower();  // the first control created stays on top, as the template's order says
  if (style & WS_DISABLED) w->setEnabled(false);
  w->setVisible((style & WS_VISIBLE) != 0);

  CreateParams p;
  p.widget = w;
  p.proc = proc;
  p.className = canonical;
  p.name = name;
  p.style = style;
  p.exStyle = exStyle;
  p.parent = parent;
  p.id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
  p.instance = inst;
  p.createParam = param;
  p.x = x;
  p.y = y;
  p.cx = cx;
  p.cy = cy;
  p.beforeCreate = [&canonical](WindowRecord& r) {
    if (canonical == u"Button") SetupButton(r);
    else if (canonical == u"Edit") SetupEdit(r);
    else if (canonical == u"Static") SetupStatic(r);
    else if (canonical == u"ListBox") SetupListBox(r);
  };
  return CreateRecord(p);
}

namespace vuser::detail {

QWidget* MakeControlWidget(std::u16string_view cls, DWORD style, QWidget* parent, WNDPROC* proc,
                           std::u16string* canonicalName) {
  auto is = [&](std::u16string_view n) { return vcore::CompareNoCase(cls, n) == 0; };
  if (is(u"Button")) {
    *proc = ButtonProc;
    *canonicalName = u"Button";
    return NewButtonWidget(style, parent);
  }
  if (is(u"Edit")) {
    *proc = EditProc;
    *canonicalName = u"Edit";
    return NewEditWidget(style, parent);
  }
  if (is(u"Static")) {
    *proc = StaticProc;
    *canonicalName = u"Static";
    return NewStaticWidget(style, parent);
  }
  if (is(u"ListBox")) {
    *proc = ListBoxProc;
    *canonicalName = u"ListBox";
    return NewListBoxWidget(style, parent);
  }
  return nullptr;
}

}  // namespace vuser::detail
