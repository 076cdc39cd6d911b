// Shell path helpers, the ANSI code page, dropped files and common controls.
#pragma once

#include "win32_window.h"

// CP_ACP names the active ANSI code page as a concept. GetACP returns the actual page number,
// UTF-8 or Shift_JIS, and never 0.
#define CP_ACP 0
#define ICC_UPDOWN_CLASS 0x00000010

typedef struct tagINITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

VESK_WIN32_API LPSTR WINAPI PathFindFileNameA(LPCSTR path);
VESK_WIN32_API LPSTR WINAPI PathFindExtensionA(LPCSTR path);
// At the terminator CharNextA returns `text` itself, so a loop must test *p before stepping or it
// never advances.
VESK_WIN32_API LPSTR WINAPI CharNextA(LPCSTR text);
VESK_WIN32_API BOOL WINAPI IsDBCSLeadByte(BYTE testChar);
VESK_WIN32_API UINT WINAPI GetACP(void);

VESK_WIN32_API UINT WINAPI DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size);
VESK_WIN32_API void WINAPI DragFinish(HDROP drop);
VESK_WIN32_API void WINAPI DragAcceptFiles(HWND window, BOOL accept);

VESK_WIN32_API BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls);
