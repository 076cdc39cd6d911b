// The process's ANSI code page, as the text helpers see it.
#pragma once

#include "win32.h"

namespace vesk::win32 {

constexpr UINT kCodePageUtf8 = 65001;
constexpr UINT kCodePageShiftJis = 932;

UINT ansi_code_page();

}  // namespace vesk::win32
