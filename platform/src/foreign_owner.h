// Names another user holds: the layer refuses them, and keeps one line that
// says which path and whose, for a host to show in place of a bare failure.
#pragma once

#include <string>

namespace vesk::win32 {

// True when `path` (not followed) is this user's own: no entry, or one
// whose owner is the effective user. Otherwise the refusal line is noted.
bool check_own_path(const std::string& path);

// Notes the refusal of `path`, which is not this user's own directory.
void note_refused_path(const std::string& path);

// Clears the noted refusal once the layer has found its way around it.
void forget_refusal();

}  // namespace vesk::win32
