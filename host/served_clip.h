// What `vesk read` learns of a serving run before it connects: the section's
// header, read through a view of its own. It lets a refused open say why.
#pragma once

#include <string>

#include "common/section_layout.h"

// Copies the header of the section the served path names; false when there is
// no such section (or it is too small to hold a header).
bool peek_served_header(const std::string& path, SectionHeader& header);

// Why a server holding `header` refuses a client of `format`: one sentence,
// or empty when the clip's geometry satisfies the format's rules.
std::string format_refusal(int32_t format, const SectionHeader& header);
