// The HWND table: creation and destruction of windows in Windows' message
// order, window longs, SendMessageW and the parent/child/owner relations.
#include <user/Window.h>

#include <QApplication>
#include <QHash>
#include <map>

#include "WindowRecord.h"

namespace vuser::detail {
namespace {

struct Table {
  std::map<uintptr_t, RecordPtr> byHandle;
  QHash<const QWidget*, HWND> byWidget;
  uintptr_t next = 0x10010;
};
Table& T() {
  static Table* t = new Table;
  return *t;
}

void Unregister(WindowRecord& rec) {
  Table& t = T();
  t.byHandle.erase(reinterpret_cast<uintptr_t>(rec.hwnd));
  if (rec.widget) t.byWidget.remove(rec.widget.data());
}

void DetachFromParent(WindowRecord& rec) {
  if (auto p = Lookup(rec.parent)) {
    auto& c = p->children;
    c.erase(std::remove(c.begin(), c.end(), rec.hwnd), c.end());
  }
}

// WM_DESTROY to the window, then its children are destroyed, then WM_NCDESTROY.
void DestroyTree(const RecordPtr& rec) {
  HWND h = rec->hwnd;
  rec->destroying = true;
  KillTimersFor(h);
  EndModalLoopsFor(h, 0);
  if (rec->proc) rec->proc(h, WM_DESTROY, 0, 0);
  std::vector<HWND> kids = rec->children;
  for (HWND k : kids)
    if (auto kr = Lookup(k)) DestroyTree(kr);
  if (rec->proc) rec->proc(h, WM_NCDESTROY, 0, 0);
  PurgeMessagesFor(h);
  DestroySystemMenuOf(*rec);
  Unregister(*rec);
}

}  // namespace

int MulDivRound(int a, int b, int c) {
  if (c == 0) return -1;
  long long p = static_cast<long long>(a) * b;
  bool neg = (p < 0) != (c < 0);
  long long ap = p < 0 ? -p : p, ac = c < 0 ? -static_cast<long long>(c) : c;
  long long q = (ap + ac / 2) / ac;  // halves round away from zero, as MulDiv does
  return static_cast<int>(neg ? -q : q);
}

RecordPtr Lookup(HWND h) {
  if (!h) return nullptr;
  auto& m = T().byHandle;
  auto it = m.find(reinterpret_cast<uintptr_t>(h));
  return it == m.end() ? nullptr : it->second;
}

RecordPtr LookupWidget(const QWidget* w) {
  if (!w) return nullptr;
  HWND h = T().byWidget.value(w, nullptr);
  return Lookup(h);
}

RecordPtr LookupWidgetOrAncestor(const QWidget* w) {
  for (; w; w = w->parentWidget())
    if (auto r = LookupWidget(w)) return r;
  return nullptr;
}

std::vector<RecordPtr> AllRecords() {
  std::vector<RecordPtr> v;
  for (auto& [k, r] : T().byHandle) v.push_back(r);
  return v;
}

HWND TopLevelOf(HWND h) {
  auto r = Lookup(h);
  while (r && r->parent) {
    auto p = Lookup(r->parent);
    if (!p) break;
    r = p;
  }
  return r ? r->hwnd : nullptr;
}

// Unit for unit: QString::fromUtf16 would take a leading U+FEFF or U+FFFE for
// a byte-order mark, dropping it or swapping every unit of the text.
QString ToQt(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}
std::u16string FromQt(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}
size_t CopyText(const std::u16string& s, WCHAR* buf, size_t cch) {
  if (!buf || cch == 0) return 0;
  size_t n = std::min(s.size(), cch - 1);
  std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n), buf);
  buf[n] = 0;
  return n;
}

HFONT FontHandle(const QFont& f) {
  static std::vector<std::unique_ptr<QFont>>* fonts = new std::vector<std::unique_ptr<QFont>>;
  for (auto& p : *fonts)
    if (*p == f) return reinterpret_cast<HFONT>(p.get());
  fonts->push_back(std::make_unique<QFont>(f));
  return reinterpret_cast<HFONT>(fonts->back().get());
}

bool FontFromHandle(HFONT h, QFont* out) {
  if (!h) return false;
  *out = *reinterpret_cast<QFont*>(h);
  return true;
}

HWND CreateRecord(const CreateParams& p) {
  vuser::EnsureApplication();
  InstallEventBridge();
  auto rec = std::make_shared<WindowRecord>();
  Table& t = T();
  rec->hwnd = reinterpret_cast<HWND>(t.next);
  t.next += 4;
  rec->widget = p.widget;
  rec->proc = p.proc;
  rec->className = p.className;
  rec->style = p.style;
  rec->exStyle = p.exStyle;
  rec->id = p.id;
  rec->instance = p.instance;
  rec->parent = p.parent;
  rec->owner = p.owner;
  rec->attached = p.attached;
  if (p.beforeCreate) p.beforeCreate(*rec);
  HWND h = rec->hwnd;
  t.byHandle[reinterpret_cast<uintptr_t>(h)] = rec;
  t.byWidget.insert(p.widget, h);
  if (auto par = Lookup(p.parent)) par->children.push_back(h);
  QObject::connect(p.widget, &QObject::destroyed, [h]() {
    // The widget went away under us (deleted by its owner): end the window.
    if (auto r = Lookup(h)) {
      r->widget = nullptr;
      if (!r->destroying) {
        DetachFromParent(*r);
        DestroyTree(r);
      }
    }
  });

  CREATESTRUCTW cs{};
  cs.lpCreateParams = p.createParam;
  cs.hInstance = p.instance;
  cs.hMenu = reinterpret_cast<HMENU>(static_cast<intptr_t>(p.id));
  cs.hwndParent = p.parent ? p.parent : p.owner;
  cs.x = p.x;
  cs.y = p.y;
  cs.cx = p.cx;
  cs.cy = p.cy;
  cs.style = static_cast<LONG>(p.style);
  cs.lpszName = p.name;
  cs.lpszClass = rec->className.c_str();
  cs.dwExStyle = p.exStyle;
  if (!SendMessageW(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      SendMessageW(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  return Lookup(h) ? h : nullptr;
}

}  // namespace vuser::detail

using namespace vuser::detail;

namespace vuser {

HWND AttachWidget(QWidget* w, WNDPROC proc, HWND parent, int id) {
  if (!w || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CreateParams p;
  p.widget = w;
  p.proc = proc;
  p.className = u"VUserWidget";
  std::u16string title = FromQt(w->windowTitle());
  p.name = title.c_str();
  bool child = !w->isWindow();
  p.style = (child ? WS_CHILD : (WS_POPUP | WS_CAPTION | WS_SYSMENU)) | (w->isVisible() ? WS_VISIBLE : 0);
  if (child)
    p.parent = parent;
  else
    p.owner = parent ? TopLevelOf(parent) : nullptr;
  p.id = id;
  p.attached = true;
  if (!child) {
    // A top-level window's text is its caption.
    QPointer<QWidget> ww = w;
    p.beforeCreate = [ww](WindowRecord& r) {
      WindowRecord* rp = &r;
      r.applyText = [rp, ww]() {
        if (ww) ww->setWindowTitle(ToQt(rp->text));
      };
    };
  }
  p.x = w->x();
  p.y = w->y();
  p.cx = w->width();
  p.cy = w->height();
  return CreateRecord(p);
}

QWidget* WidgetFromHwnd(HWND hwnd) {
  auto r = Lookup(hwnd);
  return r ? r->widget.data() : nullptr;
}

}  // namespace vuser

BOOL IsWindow(HWND hWnd) { return Lookup(hWnd) != nullptr; }

BOOL DestroyWindow(HWND hWnd) {
  auto rec = Lookup(hWnd);
  if (!rec) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (rec->destroying) return TRUE;
  // Owned windows go first, as on Windows.
  for (auto& r : AllRecords())
    if (r->owner == hWnd && !r->destroying) DestroyWindow(r->hwnd);
  QPointer<QWidget> w = rec->widget;
  if (w) w->hide();
  DetachFromParent(*rec);
  DestroyTree(rec);
  if (w && !rec->attached) w->deleteLater();
  return TRUE;
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto rec = Lookup(hWnd);
  if (!rec) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  WNDPROC p = rec->proc;
  return p ? p(hWnd, Msg, wParam, lParam) : 0;
}

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  auto r = Lookup(hWnd);
  if (!r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (nIndex) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(r->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(r->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(r->parent ? r->parent : r->owner);
    case GWLP_ID: return r->id;
    case GWL_STYLE: return static_cast<LONG>(r->style);
    case GWL_EXSTYLE: return static_cast<LONG>(r->exStyle);
    case GWLP_USERDATA: return r->userData;
  }
  if (r->isDialog) {
    switch (nIndex) {
      case DWLP_MSGRESULT: return r->msgResult;
      case DWLP_DLGPROC: return reinterpret_cast<LONG_PTR>(r->dlgProc);
      case DWLP_USER: return r->dlgUser;
    }
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR v) {
  auto r = Lookup(hWnd);
  if (!r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = GetWindowLongPtrW(hWnd, nIndex);
  switch (nIndex) {
    case GWLP_WNDPROC: r->proc = reinterpret_cast<WNDPROC>(v); return old;
    case GWLP_HINSTANCE: r->instance = reinterpret_cast<HINSTANCE>(v); return old;
    case GWLP_ID: r->id = static_cast<int>(v); return old;
    case GWL_STYLE: r->style = static_cast<DWORD>(v); return old;
    case GWL_EXSTYLE: r->exStyle = static_cast<DWORD>(v); return old;
    case GWLP_USERDATA: r->userData = v; return old;
    case GWLP_HWNDPARENT:
      if (!r->parent) r->owner = reinterpret_cast<HWND>(v);
      return old;
  }
  if (r->isDialog) {
    switch (nIndex) {
      case DWLP_MSGRESULT: r->msgResult = v; return old;
      case DWLP_DLGPROC: r->dlgProc = reinterpret_cast<DLGPROC>(v); return old;
      case DWLP_USER: r->dlgUser = v; return old;
    }
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG GetWindowLongW(HWND hWnd, int nIndex) { return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex)); }
LONG SetWindowLongW(HWND hWnd, int nIndex, LONG v) { return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, v)); }

HWND GetDlgItem(HWND hDlg, int id) {
  auto r = Lookup(hDlg);
  if (!r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (HWND c : r->children)
    if (auto cr = Lookup(c); cr && cr->id == id) return c;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND hWnd) {
  auto r = Lookup(hWnd);
  if (!r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return r->parent ? r->id : 0;
}

int GetClassNameW(HWND hWnd, LPWSTR buf, int n) {
  auto r = Lookup(hWnd);
  if (!r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(CopyText(r->className, buf, n > 0 ? static_cast<size_t>(n) : 0));
}

HWND GetParent(HWND hWnd) {
  auto r = Lookup(hWnd);
  if (!r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (r->parent) return r->parent;
  return (r->style & WS_POPUP) ? r->owner : nullptr;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  auto r = Lookup(hwnd);
  if (!r) return nullptr;
  if (flags == GA_PARENT) return r->parent;
  HWND top = TopLevelOf(hwnd);
  if (flags == GA_ROOTOWNER) {
    for (auto t = Lookup(top); t && t->owner; t = Lookup(t->owner)) top = t->owner;
  }
  return top;
}

BOOL IsChild(HWND hWndParent, HWND hWnd) {
  for (auto r = Lookup(hWnd); r && r->parent; r = Lookup(r->parent))
    if (r->parent == hWndParent) return TRUE;
  return FALSE;
}

HWND GetDesktopWindow() { return nullptr; }

HWND GetWindow(HWND hWnd, UINT cmd) {
  auto r = Lookup(hWnd);
  if (!r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (cmd == GW_CHILD) return r->children.empty() ? nullptr : r->children.front();
  if (cmd == GW_OWNER) return r->owner;
  auto p = Lookup(r->parent);
  if (!p) return nullptr;
  auto& c = p->children;
  auto it = std::find(c.begin(), c.end(), hWnd);
  if (it == c.end()) return nullptr;
  switch (cmd) {
    case GW_HWNDFIRST: return c.front();
    case GW_HWNDLAST: return c.back();
    case GW_HWNDNEXT: return (it + 1 == c.end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == c.begin() ? nullptr : *(it - 1);
  }
  return nullptr;
}
