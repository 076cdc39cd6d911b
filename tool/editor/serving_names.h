// The names a serving run creates for the export's file name: the section,
// its event and the client mutex. A new export under the same file name can
// be served only once the last run's client has let go of them, since a
// name still held is refused (it is taken for another export's).
#pragma once

#include <string>

// Waits, polling, until no section, event or client mutex exists under the
// names of `savefile`'s file name, for at most `timeout_ms`; false when one
// is still held then.
bool wait_for_free_serving_names(const std::string& savefile, int timeout_ms);
