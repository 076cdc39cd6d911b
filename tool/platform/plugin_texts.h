// The plug-ins' own texts (their message boxes and the configuration dialog's
// captions, Japanese as the editor's users know them) in English for the
// tool's users. The tool shows the English first and keeps the plug-in's text
// after it, so a line can still be matched with what the editor shows.
#pragma once

#include <string>
#include <string_view>

// The English for one of the plug-ins' known texts (line breaks at its end
// do not count), or null for a text the table does not hold.
const char* plugin_text_in_english(std::string_view text);

// "english (text)" for a known text, the text itself for any other (one that
// is English already, or the system's text for an error); either without the
// line breaks at its end, so it fits on one line.
std::string plugin_text_for_user(std::string_view text);
