// CDialog: the modal run over the user layer's dialog box, and the default
// OK, Cancel and initialisation. Commands a dialog does not handle go on to
// the application object (IDs with bit 15 set: the framework's own commands
// such as ID_HELP), never control notifications or system commands.
#include <framework/Dialog.h>

#include <framework/WinApp.h>
#include <winbase.h>

#include "HandleMap.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCEW(nIDTemplate)), m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::CDialog(LPCWSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd) {
  if (IS_INTRESOURCE(lpszTemplateName))
    m_nIDHelp = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(lpszTemplateName));
}

CDialog::~CDialog() {
  if (m_hWnd && ::IsWindow(m_hWnd)) {
    // A modal dialog's window is gone when DoModal returns; this only
    // happens when a dialog object dies inside its own run.
    DestroyWindow();
  }
}

BOOL CDialog::InitModalIndirect(LPCDLGTEMPLATEW lpDialogTemplate, CWnd* pParentWnd) {
  if (!lpDialogTemplate) return FALSE;
  m_lpDialogTemplate = lpDialogTemplate;
  m_lpszTemplateName = nullptr;
  m_pParentWnd = pParentWnd;
  return TRUE;
}

INT_PTR CDialog::DoModal() {
  LPCDLGTEMPLATEW lpTemplate = m_lpDialogTemplate;
  HINSTANCE hInst = AfxGetResourceHandle();
  if (!lpTemplate && m_lpszTemplateName) {
    HRSRC hRes = ::FindResourceW(hInst, m_lpszTemplateName, RT_DIALOG);
    HGLOBAL hData = hRes ? ::LoadResource(hInst, hRes) : nullptr;
    lpTemplate = hData ? static_cast<LPCDLGTEMPLATEW>(::LockResource(hData)) : nullptr;
  }
  if (!lpTemplate || m_hWnd) return -1;
  // A template from the resources is run by name, so that the reader keeps
  // to the resource's size; the indirect form has no bound.
  bool fromResource = !m_lpDialogTemplate;

  // The owner: the given parent, else the main window unless that is us.
  HWND hParent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  HWND hOwner = CWnd::GetSafeOwner_(hParent);
  if (hOwner && hOwner == m_hWnd) hOwner = nullptr;

  CWnd* pPrevInit = vfw::WndInit();
  vfw::WndInit() = this;
  INT_PTR nResult =
      fromResource
          ? ::DialogBoxParamW(hInst, m_lpszTemplateName, hOwner, &AfxDlgProc, reinterpret_cast<LPARAM>(this))
          : ::DialogBoxIndirectParamW(AfxGetInstanceHandle(), lpTemplate, hOwner, &AfxDlgProc,
                                      reinterpret_cast<LPARAM>(this));
  if (vfw::WndInit() == this) vfw::WndInit() = pPrevInit;
  // The window is destroyed by now; WM_NCDESTROY detached us unless the user
  // layer never delivered it to our procedure.
  if (m_hWnd && !::IsWindow(m_hWnd)) {
    m_pfnSuper = nullptr;
    Detach();
  }
  return nResult;
}

void CDialog::EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }

BOOL CDialog::OnInitDialog() {
  if (!UpdateData(FALSE)) {
    EndDialog(-1);
    return FALSE;
  }
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;  // validation failed: the dialog stays
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  if ((nCode != CN_COMMAND && nCode != static_cast<int>(CN_UPDATE_COMMAND_UI)) || !(nID & 0x8000) || nID >= 0xF000)
    return FALSE;
  CWinApp* pApp = AfxGetApp();
  return pApp && pApp->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}
