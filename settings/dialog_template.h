// The configuration dialog's resource: dialog 102 as an extended dialog
// template. The table in dialog_template.cpp is its one definition; the bytes
// built from it are what the Windows build links as its RT_DIALOG resource and
// what the module hands the platform elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32.h"

constexpr int SETTINGS_DIALOG_ID = 102;
// Japanese (LANG_JAPANESE, SUBLANG_DEFAULT).
constexpr WORD SETTINGS_DIALOG_LANGUAGE = 1041;

// Identifiers of the controls the dialog's code addresses.
constexpr int ID_USE_MMX = 1001;
constexpr int ID_USE_SSE2 = 1002;
constexpr int ID_RUN_COMMAND = 1005;
constexpr int ID_WORK_DIR = 1007;
constexpr int ID_COMMAND_LINE = 1008;
constexpr int ID_BUFFER_COUNT = 1009;
constexpr int ID_BUFFER_SPIN = 1010;

// The template's bytes: a DLGTEMPLATEEX with UTF-16 strings, built at compile
// time. Static storage; valid for the module's lifetime.
struct DialogTemplateBytes {
    const uint8_t* data;
    size_t size;
};
DialogTemplateBytes settings_dialog_template();
