// SHBrowseForFolderW and the browse window's procedure. The procedure
// handles the BFFM_* messages a client sends and the OK/Cancel commands, and
// passes everything else to DefWindowProcW.
#include <core/Utf.h>
#include <shell/ItemList.h>
#include <user/Window.h>
#include <winuser.h>

#include <QPointer>
#include <string>

#include "BrowseDialogQt.h"

namespace vshell {

namespace {

QString FromWide(LPARAM p) {
  auto* s = reinterpret_cast<const char16_t*>(p);
  // Not fromUtf16, which reads a leading U+FEFF or U+FFFE as a byte-order mark.
  return s ? QString(reinterpret_cast<const QChar*>(s), static_cast<qsizetype>(std::u16string_view(s).size())) : QString();
}

QString FromAnsi(LPARAM p) {
  auto* s = reinterpret_cast<const char*>(p);
  return s ? QString::fromUtf8(s) : QString();
}

// A selection given as a path (wParam TRUE) or as an item list.
bool SelectionPath(WPARAM isPath, LPARAM p, bool wide, std::string* posix) {
  if (!p) return false;
  if (!isPath) return PosixFromItemList(reinterpret_cast<LPCITEMIDLIST>(p), posix);
  std::u16string path = wide ? std::u16string(reinterpret_cast<const char16_t*>(p))
                             : vcore::Utf8ToUtf16(reinterpret_cast<const char*>(p));
  PIDLIST_ABSOLUTE pidl = ILCreateFromPathW(path.c_str());
  bool ok = PosixFromItemList(pidl, posix);
  CoTaskMemFree(pidl);
  return ok;
}

}  // namespace

LRESULT CALLBACK BrowseWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  BrowseDialog* dlg = BrowseDialog::FromHwnd(hwnd);
  if (dlg) {
    std::string posix;
    switch (msg) {
      case BFFM_SETSTATUSTEXTW: dlg->SetStatusText(FromWide(lParam)); return 0;
      case BFFM_SETSTATUSTEXTA: dlg->SetStatusText(FromAnsi(lParam)); return 0;
      case BFFM_ENABLEOK: dlg->EnableOk(lParam != 0); return 0;
      case BFFM_SETOKTEXT: dlg->SetOkText(FromWide(lParam)); return 0;
      case BFFM_SETSELECTIONW:
      case BFFM_SETSELECTIONA:
        return SelectionPath(wParam, lParam, msg == BFFM_SETSELECTIONW, &posix) && dlg->SelectPath(posix, false);
      case BFFM_SETEXPANDED:
        return SelectionPath(wParam, lParam, true, &posix) && dlg->SelectPath(posix, true);
      case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
          dlg->Finish(LOWORD(wParam) == IDOK);
          return 0;
        }
        break;
      case WM_CLOSE: dlg->Finish(false); return 0;
      default: break;
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace vshell

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW lpbi) {
  if (!lpbi) return nullptr;
  vuser::EnsureApplication();
  auto* dlg = new vshell::BrowseDialog(*lpbi);
  QPointer<vshell::BrowseDialog> guard(dlg);
  PIDLIST_ABSOLUTE result = dlg->Run();
  delete guard.data();
  return result;
}
