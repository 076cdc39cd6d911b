// The output path of `vesk serve`, judged the way an editor's save dialog
// judges it before an export: nothing that is not a regular file is ever
// taken, and a file with content only when the user said so.
#pragma once

#include <string>

// True when `path` names nothing, an empty regular file, or (with `force`) a
// regular file with content. Otherwise false with one line for the user.
bool output_path_usable(const std::string& path, bool force, std::string& error);
