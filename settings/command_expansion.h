// Expansion of the command-line template: placeholders replaced by pieces of
// the output path and by the working directory, within a fixed byte budget.
// No process is involved, so the rules can be checked on their own.
#pragma once

#include <cstddef>

// The expanded command line holds at most this many bytes.
constexpr int COMMAND_LINE_BUDGET = 2047;

// Only the first 767 bytes of the output path take part.
constexpr size_t OUTPUT_PATH_LIMIT = 767;
// The name piece is cut to 127 bytes, the extension to 7.
constexpr size_t OUTPUT_NAME_LIMIT = 127;
constexpr size_t OUTPUT_EXTENSION_LIMIT = 7;

// The three pieces of an output path, each zero-terminated.
struct OutputPathPieces {
    char directory[OUTPUT_PATH_LIMIT + 1];       // up to the file-name part, separator included
    char name[OUTPUT_NAME_LIMIT + 1];            // file-name part without its extension
    char extension[OUTPUT_EXTENSION_LIMIT + 1];  // from the last dot of the file name, dot included
};

// The result of one expansion.
struct CommandExpansion {
    char text[COMMAND_LINE_BUDGET +
              1];           // the expanded line, zero-terminated; complete only when budget >= 0
    int budget;             // 2047 minus the bytes the whole expansion needs; below 0: too long
    bool uses_output_path;  // the template holds %F, %P, %R, %f or %r
};

// What keeps an output path from reaching the command exactly as it is.
enum class OutputPathFault {
    none,
    path_too_long,       // more than 767 bytes
    name_too_long,       // file name without its extension: more than 127 bytes
    extension_too_long,  // more than 7 bytes, the dot included
    quote,               // a '"' would end the argument that quotes the path
};

// The first fault of `output_path`, checked in the order above. With none,
// the pieces rebuild the path exactly: directory + name + extension.
OutputPathFault find_output_path_fault(const char* output_path);

// Splits `output_path` (cut to 767 bytes) by the platform's path rules.
void split_output_path(const char* output_path, OutputPathPieces* pieces);

// Expands `command_template` for `output_path` and `work_dir` into `result`.
// When the budget is still >= 0 the text holds exactly 2047 - budget bytes.
void expand_command_line(const char* command_template, const char* output_path,
                         const char* work_dir, CommandExpansion* result);
