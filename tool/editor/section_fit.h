// Whether an export's frames fit the serving section, told before the export
// so that a size the section cannot hold gets its reason instead of the
// plug-in's silent refusal.
#pragma once

#include <cstdint>
#include <string>

// One sentence saying why a width x height clip with `buffer_count`
// YC48-sized buffers cannot be served under `savefile` (the section would
// pass 4 GiB), or "" when it fits.
std::string section_refusal(const std::string& savefile, int width, int height,
                            int32_t buffer_count);
