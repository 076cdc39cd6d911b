// Internal helpers for reporting failures the Win32 way: a per-thread last
// error set from an errno value.
#pragma once

#include "win32.h"

namespace vesk::win32 {

// The Win32 error code closest to a POSIX errno value; ERROR_INVALID_FUNCTION
// for values with no better match.
DWORD win32_error_from_errno(int error_number);

// Sets the last error from an errno value and returns the code it set.
DWORD set_last_error_from_errno(int error_number);

}  // namespace vesk::win32
