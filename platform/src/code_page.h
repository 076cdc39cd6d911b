// The process's ANSI code page, as the text helpers see it.
#pragma once

#include "win32.h"

namespace vesk::win32 {

constexpr UINT CODE_PAGE_UTF8 = 65001;
constexpr UINT CODE_PAGE_SHIFT_JIS = 932;

UINT ansi_code_page();

}  // namespace vesk::win32
