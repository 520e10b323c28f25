// Kernel-level functions of the platform core: last error, message texts,
// handles, modules, resources, time. No Qt, no SQLite behind any of them.
#pragma once
#include <windef.h>
#include <winerror.h>

// Last error: per thread, as on Windows.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// Message texts.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
// FROM_SYSTEM with IGNORE_INSERTS is what callers use; the text ends in "\r\n"
// as the system's texts do. An HRESULT of FACILITY_WIN32 finds its code's text.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, void* Arguments);

typedef HANDLE HLOCAL;
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree(HLOCAL hMem);

// Handles: every kernel object (file, search, transaction) lives in one table.
BOOL CloseHandle(HANDLE hObject);

// Modules. The platform's system modules ("Kernel32.dll", "Advapi32.dll",
// "Ktmw32.dll") are found by name, case-insensitively, with one reference per
// successful load. VARNEL_HIDE_EXPORTS hides modules or single exports: a
// comma-separated list of "Module.dll" or "Module.dll!Export" items.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
BOOL FreeLibrary(HMODULE hLibModule);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);  // null: the executable
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// Resources of the executable, compiled from res/ by the project's resource tool.
#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

// Process and time. INFINITE: a time-out that never ends (CreateTransaction takes it).
#define INFINITE 0xFFFFFFFFu
DWORD GetCurrentProcessId();
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD dwMilliseconds);

// C run-time time functions the program uses.
typedef int64_t __time64_t;
struct tm;
__time64_t _time64(__time64_t* timer);
int _localtime64_s(struct tm* result, const __time64_t* timer);  // 0, or an errno value

int lstrlenW(LPCWSTR s);
