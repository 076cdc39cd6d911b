// Why the layer last failed to make something a caller asked for (a named
// object, its storage, a view, a window endpoint): one line with the path and
// the system's own reason, which a Win32 error code alone cannot carry (a full
// /dev/shm and an exhausted heap are both "not enough memory" there). A host
// shows it where the system's code, following Windows, shows nothing.
#pragma once

#include <string>

namespace vesk::win32 {

// Notes "`what`: <the text of errno value `error`>", replacing the last note.
void note_failure(const std::string& what, int error);

}  // namespace vesk::win32
