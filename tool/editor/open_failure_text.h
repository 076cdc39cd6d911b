// Why a serving run could not be opened or looked at, in one line for the
// user: the client's reason as `vesk read` and `vesk info` say it.
#pragma once

#include <cstdint>
#include <string>

#include "client/client_handle.h"

// `format` is the code that was asked for (0 when none was: a look only).
std::string open_failure_text(const std::string& path, int32_t format,
                              const ClientOpenFailure& failure);
