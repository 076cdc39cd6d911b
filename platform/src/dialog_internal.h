// Internal parts of the layer's dialogs: module resources, the parsed dialog
// template and text conversion. Not seen by the system's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32.h"

namespace vesk::win32 {

// ---- Module resources (dialog_resources.cpp) --------------------------------
struct ResourceData {
    const void* data;
    DWORD size;
};
// The resource `name` of `type` that `module` registered, in any language.
bool find_resource(HINSTANCE module, LPCSTR name, LPCSTR type, ResourceData* found);

// ---- Dialog templates (dialog_template_parse.cpp) ---------------------------
struct DialogItemTemplate {
    DWORD help_id = 0;
    DWORD ex_style = 0;
    DWORD style = 0;
    short x = 0, y = 0, width = 0, height = 0;  // dialog units
    int id = 0;
    std::string class_name;  // predefined ordinals become their class names
    std::string text;        // in the process's ANSI code page
    std::vector<uint8_t> creation_data;
};

struct DialogTemplate {
    bool extended = false;
    DWORD ex_style = 0;
    DWORD style = 0;
    short x = 0, y = 0, width = 0, height = 0;
    std::string class_name;  // empty: the default dialog class
    std::string title;
    WORD point_size = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    std::string font_face;
    std::vector<DialogItemTemplate> items;
};

// Reads a DLGTEMPLATEEX (or a plain DLGTEMPLATE); false when the bytes are
// cut short or malformed. Every read is checked against `size`.
bool parse_dialog_template(const void* data, size_t size, DialogTemplate* parsed);

// ---- Text (dialog_text.cpp) --------------------------------------------------
// UTF-16 text in the process's ANSI code page; characters it cannot hold
// become '?', as the system's default character does.
std::string ansi_from_utf16(const uint16_t* text, size_t length);

// The longest prefix of `text` (of `length` bytes) that fits in `limit` bytes
// and does not end inside a double-byte character of the ANSI code page.
size_t ansi_cut_length(const char* text, size_t length, size_t limit);

// Copies `text` into a caller's buffer of `capacity` bytes (including the
// terminating zero) with ansi_cut_length; returns the bytes copied without
// the zero. A capacity of 0 copies nothing.
size_t copy_ansi_text(const std::string& text, char* buffer, size_t capacity);

}  // namespace vesk::win32

namespace vesk::win32 {

// ---- Dropped files (dialog_drop_files.cpp) -----------------------------------
// A drop handle holding `paths`, released by DragFinish; null when out of memory.
HDROP make_drop(const std::vector<std::string>& paths);

}  // namespace vesk::win32

namespace vesk::win32 {

// ---- Dialog driver (dialog_driver.cpp) -----------------------------------------
// Runs the installed driver for `dialog`; false when none is installed or it
// has nothing more to do.
bool run_dialog_driver(HWND dialog);

}  // namespace vesk::win32
