// DefDlgProcW and the dialog manager's keyboard: the dialog procedure is
// asked first; what it leaves (returns FALSE for) gets default processing.
// Keys: Tab and Shift+Tab over WS_TABSTOP controls in template order, Enter
// to the focused push button or the default id, Escape to IDCANCEL, and
// mnemonics of buttons and static texts, with Alt or, where the focused
// control takes no characters, alone. The default push button's look follows
// the focus as on Windows.
#include "WindowRecord.h"

using namespace vuser::detail;

namespace {

bool CanTakeFocus(const RecordPtr& r) {
  return r && !(r->style & WS_DISABLED) && (r->style & WS_VISIBLE) && r->widget;
}

bool IsPushButton(HWND h) {
  LRESULT code = SendMessageW(h, WM_GETDLGCODE, 0, 0);
  return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// The direct child of dlg that holds h (h itself for controls).
HWND ChildOf(HWND dlg, HWND h) {
  for (auto r = Lookup(h); r; r = Lookup(r->parent))
    if (r->parent == dlg) return r->hwnd;
  return nullptr;
}

void DialogFocus(HWND ctl) {
  if (!ctl) return;
  SetFocus(ctl);
  if (SendMessageW(ctl, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(ctl, EM_SETSEL, 0, -1);
}

bool HasMnemonicText(const RecordPtr& r) {
  if (r->className == u"Button") return true;
  if (r->className == u"Static")
    return !(r->style & SS_NOPREFIX) && (r->style & SS_TYPEMASK) <= SS_RIGHT;
  return false;
}

bool DoMnemonic(HWND dlg, HWND focus, char16_t ch) {
  auto d = Lookup(dlg);
  if (!d || d->children.empty()) return false;
  auto& kids = d->children;
  size_t n = kids.size();
  HWND cur = ChildOf(dlg, focus);
  size_t start = 0;
  for (size_t i = 0; i < n; ++i)
    if (kids[i] == cur) start = i + 1;
  for (size_t k = 0; k < n; ++k) {
    HWND h = kids[(start + k) % n];
    auto r = Lookup(h);
    if (!r || !(r->style & WS_VISIBLE) || !HasMnemonicText(r) || MnemonicOf(r->text) != ch) continue;
    if (r->style & WS_DISABLED) continue;
    bool groupBox = r->className == u"Button" && (r->style & BS_TYPEMASK) == BS_GROUPBOX;
    if (r->className == u"Static" || groupBox) {
      // A label's mnemonic moves to the control that follows it.
      HWND next = GetNextDlgTabItem(dlg, h, FALSE);
      DialogFocus(next);
    } else if (IsPushButton(h)) {
      SendMessageW(h, BM_CLICK, 0, 0);
    } else {
      DialogFocus(h);
      SendMessageW(h, BM_CLICK, 0, 0);
    }
    return true;
  }
  return false;
}

void SendCommand(HWND dlg, int id) {
  HWND c = GetDlgItem(dlg, id);
  if (c && !IsWindowEnabled(c)) {
    MessageBeep(0);
    return;
  }
  SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(c));
}

bool DirectResult(UINT msg) {
  switch (msg) {
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORDLG:
    case 0x0132:  // WM_CTLCOLOREDIT .. WM_CTLCOLORSTATIC and friends
    case 0x0133:
    case 0x0134:
    case 0x0135:
    case 0x0137:
    case 0x0138:
    case 0x0039:  // WM_COMPAREITEM
    case 0x002E:  // WM_VKEYTOITEM
    case 0x002F:  // WM_CHARTOITEM
      return true;
  }
  return false;
}

LRESULT DialogDefault(const RecordPtr& d, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND dlg = d->hwnd;
  switch (msg) {
    case WM_CLOSE: {
      HWND c = GetDlgItem(dlg, IDCANCEL);
      if (c && !IsWindowEnabled(c)) {
        MessageBeep(0);
        return 0;
      }
      PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(c));
      return 0;
    }
    case DM_GETDEFID:
      return d->defId ? MAKELRESULT(d->defId, DC_HASDEFID) : 0;
    case DM_SETDEFID:
      d->defId = static_cast<int>(wParam);
      UpdateDefaultButtonLook(dlg, GetFocus());
      return TRUE;
    case WM_NEXTDLGCTL: {
      HWND target = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                   : GetNextDlgTabItem(dlg, GetFocus(), wParam != 0);
      DialogFocus(target);
      return 0;
    }
    case WM_INITDIALOG: return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETFOCUS: {
      HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
      if (first) DialogFocus(first);
      return 0;
    }
  }
  return DefWindowProcW(dlg, msg, wParam, lParam);
}

}  // namespace

namespace vuser::detail {

void UpdateDefaultButtonLook(HWND dlg, HWND focus) {
  auto d = Lookup(dlg);
  if (!d) return;
  HWND focusedPush = (focus && IsChild(dlg, focus) && IsPushButton(focus)) ? focus : nullptr;
  HWND def = focusedPush ? focusedPush : (d->defId ? GetDlgItem(dlg, d->defId) : nullptr);
  for (HWND c : d->children) {
    if (!IsPushButton(c)) continue;
    bool want = c == def;
    bool is = (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) != 0;
    if (want != is) SendMessageW(c, BM_SETSTYLE, want ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  }
}

bool DialogKey(HWND dlg, HWND focus, int vk, bool alt, bool shift, bool ctrl, char16_t ch) {
  LRESULT code = (focus && focus != dlg) ? SendMessageW(focus, WM_GETDLGCODE, static_cast<WPARAM>(vk), 0) : 0;
  if (code & DLGC_WANTALLKEYS) return false;
  switch (vk) {
    case VK_TAB:
      if (ctrl || (code & DLGC_WANTTAB)) return false;
      DialogFocus(GetNextDlgTabItem(dlg, ChildOf(dlg, focus), shift));
      return true;
    case VK_RETURN: {
      if (alt) return false;
      // A disabled button that kept the focus takes no keys: Enter goes to
      // the default button, as with no button focused.
      if (focus && focus != dlg && IsPushButton(focus) && IsWindowEnabled(focus)) {
        SendCommand(dlg, GetDlgCtrlID(focus));
        return true;
      }
      LRESULT def = SendMessageW(dlg, DM_GETDEFID, 0, 0);
      SendCommand(dlg, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
      return true;
    }
    case VK_ESCAPE:
      if (alt) return false;
      SendCommand(dlg, IDCANCEL);
      return true;
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: {
      // Arrows move within the focused control's group; labels are passed over.
      if (alt || ctrl || (code & DLGC_WANTARROWS) || !focus || focus == dlg) return false;
      bool back = vk == VK_LEFT || vk == VK_UP;
      HWND at = ChildOf(dlg, focus);
      for (size_t i = 0; i < 64; ++i) {
        HWND next = GetNextDlgGroupItem(dlg, at, back);
        if (!next || next == at) break;
        at = next;
        if (!(SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_STATIC)) {
          DialogFocus(next);
          break;
        }
      }
      return true;
    }
  }
  if (ch && !ctrl) {
    if (!alt && (code & DLGC_WANTCHARS)) return false;
    if (DoMnemonic(dlg, focus, ch)) return true;
    return alt;  // an Alt+letter that matches nothing is swallowed
  }
  return false;
}

}  // namespace vuser::detail

LRESULT DefDlgProcW(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto d = Lookup(hDlg);
  if (!d) return 0;
  if (DLGPROC proc = d->dlgProc) {
    d->msgResult = 0;
    INT_PTR r = proc(hDlg, msg, wParam, lParam);
    if (r) {
      if (DirectResult(msg)) return r;
      return Lookup(hDlg) ? d->msgResult : 0;
    }
    if (!Lookup(hDlg) && msg != WM_NCDESTROY) return 0;
  }
  return DialogDefault(d, msg, wParam, lParam);
}

HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL previous) {
  auto d = Lookup(hDlg);
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto& kids = d->children;
  size_t n = kids.size();
  if (n == 0) return nullptr;
  size_t pos = n;  // no start control: begin before the first (after the last)
  for (size_t i = 0; i < n; ++i)
    if (kids[i] == hCtl) pos = i;
  for (size_t k = 1; k <= n; ++k) {
    size_t i;
    if (pos == n)
      i = previous ? n - k : k - 1;
    else
      i = previous ? (pos + n - k) % n : (pos + k) % n;
    auto r = Lookup(kids[i]);
    if (CanTakeFocus(r) && (r->style & WS_TABSTOP)) return kids[i];
  }
  return hCtl;
}

HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL previous) {
  auto d = Lookup(hDlg);
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto& kids = d->children;
  size_t n = kids.size();
  if (n == 0) return nullptr;
  size_t pos = 0;
  bool found = false;
  for (size_t i = 0; i < n; ++i)
    if (kids[i] == hCtl) {
      pos = i;
      found = true;
    }
  if (!found) return CanTakeFocus(Lookup(kids[0])) ? kids[0] : nullptr;
  auto groupStart = [&](size_t i) {
    auto r = Lookup(kids[i]);
    return r && (r->style & WS_GROUP);
  };
  // The group runs from the nearest WS_GROUP control at or before hCtl to
  // the control before the next WS_GROUP one.
  size_t first = pos;
  while (first > 0 && !groupStart(first)) --first;
  size_t last = pos;
  while (last + 1 < n && !groupStart(last + 1)) ++last;
  size_t len = last - first + 1;
  for (size_t k = 1; k < len; ++k) {
    size_t i = previous ? first + (pos - first + len - k) % len : first + (pos - first + k) % len;
    if (CanTakeFocus(Lookup(kids[i]))) return kids[i];
  }
  return hCtl;
}

BOOL IsDialogMessageW(HWND hDlg, LPMSG msg) {
  if (!msg || !hDlg || !(msg->hwnd == hDlg || IsChild(hDlg, msg->hwnd))) return FALSE;
  if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) {
    int vk = static_cast<int>(msg->wParam);
    char16_t ch = (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') ? static_cast<char16_t>(vk) : 0;
    if (DialogKey(hDlg, msg->hwnd, vk, msg->message == WM_SYSKEYDOWN, false, false, ch)) return TRUE;
  }
  DispatchMessageW(msg);
  return TRUE;
}
