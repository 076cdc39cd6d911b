// Windowing: classes, message-only windows, sent and posted messages, message
// retrieval, message boxes, modal dialogs and their controls.
#pragma once

#include "win32_kernel.h"

// HWND_MESSAGE is -3, distinct from INVALID_HANDLE_VALUE (-1), so a parent argument never confuses
// the two.
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)

// Window messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_SETFONT 0x0030
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_DROPFILES 0x0233
// Private message ranges: the up-down messages below are built on WM_USER.
#define WM_USER 0x0400
#define WM_APP 0x8000

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
// The extended style goes in CreateWindowExA's exStyle argument. Its value 0x10 means something
// else if placed in `style`.
#define WS_EX_ACCEPTFILES 0x00000010L

// Window data slots.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)
// This dialog slot is index 0, apart from the negative GWLP_* indexes, and is read and written
// through the same Get/SetWindowLongPtrA.
#define DWLP_MSGRESULT 0

// Peek, send and message boxes.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define QS_POSTMESSAGE 0x0008
#define QS_SENDMESSAGE 0x0040
// QS_ALLINPUT contains both bits above: 0x04FF & (QS_POSTMESSAGE | QS_SENDMESSAGE) is 0x48.
#define QS_ALLINPUT 0x04FF
// With all 64 handles, the input result WAIT_OBJECT_0 + 64 is 0x40, still below WAIT_ABANDONED_0.
#define MAXIMUM_WAIT_OBJECTS 64
// The SMTO_* flags are bits and may be combined, as in SMTO_BLOCK | SMTO_ABORTIFHUNG.
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
#define MB_OK 0x00000000L
// A message box type is a button set ORed with an icon, as in MB_OKCANCEL | MB_ICONWARNING, which
// is 0x31; the answer is IDOK or IDCANCEL.
#define MB_OKCANCEL 0x00000001L
#define MB_ICONERROR 0x00000010L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONINFORMATION 0x00000040L
#define IDOK 1
#define IDCANCEL 2

// Dialog styles.
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_SYSMODAL 0x02L

// Buttons.
#define BS_PUSHBUTTON 0x00000000L
// Button types are values in the low nibble, not bits: BS_AUTOCHECKBOX (3) equals BS_DEFPUSHBUTTON
// | BS_CHECKBOX. Test with (style & BS_TYPEMASK) == BS_AUTOCHECKBOX.
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_GROUPBOX 0x00000007L
#define BS_TYPEMASK 0x0000000FL
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
// A notification code such as this one shares WM_COMMAND's wParam with the control id, as
// MAKEWPARAM(id, BN_CLICKED).
#define BN_CLICKED 0

// Static and edit controls.
#define SS_LEFT 0x00000000L
#define ES_LEFT 0x0000L
#define ES_AUTOHSCROLL 0x0080L
#define ES_NUMBER 0x2000L
#define EM_LIMITTEXT 0x00C5
#define EN_CHANGE 0x0300

// Up-down control.
#define UPDOWN_CLASSA "msctls_updown32"
#define UDS_SETBUDDYINT 0x0002
#define UDS_ALIGNRIGHT 0x0004
#define UDS_AUTOBUDDY 0x0010
#define UDS_ARROWKEYS 0x0020
#define UDS_NOTHOUSANDS 0x0080
// WM_USER + 111 is 0x46F. The 32-bit up-down messages occupy 0x46F to 0x472, and the buddy
// messages 0x469 and 0x46A.
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)
#define VK_UP 0x26
#define VK_DOWN 0x28

VESK_WIN32_API ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass);
VESK_WIN32_API BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);
// Position and size follow x, y, width, height here. Passing HWND_MESSAGE as `parent` asks for a
// message-only window.
VESK_WIN32_API HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName,
                                           DWORD style, int x, int y, int width, int height,
                                           HWND parent, HMENU menu, HINSTANCE instance,
                                           LPVOID param);
VESK_WIN32_API BOOL WINAPI DestroyWindow(HWND window);
VESK_WIN32_API BOOL WINAPI IsWindow(HWND window);
VESK_WIN32_API LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam);
VESK_WIN32_API LRESULT WINAPI CallWindowProcA(WNDPROC previous, HWND window, UINT message,
                                              WPARAM wParam, LPARAM lParam);
// `index` takes one of the negative GWLP_* slots, or DWLP_MSGRESULT on a dialog.
VESK_WIN32_API LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index);
VESK_WIN32_API LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
VESK_WIN32_API BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text);
VESK_WIN32_API int WINAPI GetWindowTextA(HWND window, LPSTR buffer, int maxCount);
VESK_WIN32_API int WINAPI GetWindowTextLengthA(HWND window);

VESK_WIN32_API LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
VESK_WIN32_API LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam,
                                                  LPARAM lParam, UINT flags, UINT timeout,
                                                  PDWORD_PTR result);
VESK_WIN32_API BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
VESK_WIN32_API void WINAPI PostQuitMessage(int exitCode);
VESK_WIN32_API BOOL WINAPI GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
VESK_WIN32_API BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax,
                                        UINT removeMessage);
VESK_WIN32_API BOOL WINAPI TranslateMessage(const MSG* message);
VESK_WIN32_API LRESULT WINAPI DispatchMessageA(const MSG* message);
VESK_WIN32_API BOOL WINAPI WaitMessage(void);
// Waits for one of `count` objects (bWaitAll FALSE only) or for new input of
// the kinds in `wakeMask`: WAIT_OBJECT_0 + i (or WAIT_ABANDONED_0 + i) for
// object i, WAIT_OBJECT_0 + count for input, WAIT_TIMEOUT or WAIT_FAILED.
VESK_WIN32_API DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles,
                                                      BOOL waitAll, DWORD milliseconds,
                                                      DWORD wakeMask);

VESK_WIN32_API int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// initParam is the caller's value for the dialog's start, and the return value is the INT_PTR the
// dialog hands to EndDialog.
VESK_WIN32_API INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                                              DLGPROC dialogProc, LPARAM initParam);
VESK_WIN32_API BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
VESK_WIN32_API HWND WINAPI GetDlgItem(HWND dialog, int id);
VESK_WIN32_API int WINAPI GetDlgCtrlID(HWND control);
VESK_WIN32_API LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam,
                                                  LPARAM lParam);
// `check` takes one of the BST_* states, and IsDlgButtonChecked reports the same values.
VESK_WIN32_API BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check);
VESK_WIN32_API UINT WINAPI IsDlgButtonChecked(HWND dialog, int id);
VESK_WIN32_API BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
VESK_WIN32_API UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int maxCount);
VESK_WIN32_API BOOL WINAPI SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// `translated`, when given, tells whether the text parsed as a number, because a returned 0 alone
// does not distinguish failure from a real zero.
VESK_WIN32_API UINT WINAPI GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
