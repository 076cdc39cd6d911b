#include "command_expansion.h"

#include <cstring>

#include "win32.h"

namespace {

// Copies at most `limit` bytes of `text` (fewer if it ends sooner) and
// terminates the copy; `out` has room for limit + 1 bytes.
void copy_cut(char* out, const char* text, size_t limit) {
    size_t length = 0;
    while (length < limit && text[length] != '\0') ++length;
    std::memcpy(out, text, length);
    out[length] = '\0';
}

// A replacement is up to three texts set one after another, so %F and %R
// need no buffer of their own.
struct Replacement {
    const char* parts[3];
    size_t lengths[3];
    int count;
    size_t length;
};

void add_part(Replacement* replacement, const char* text) {
    const size_t length = std::strlen(text);
    replacement->parts[replacement->count] = text;
    replacement->lengths[replacement->count] = length;
    ++replacement->count;
    replacement->length += length;
}

// The replacement for the placeholder letter `letter`; false when `letter`
// makes no placeholder.
bool find_replacement(char letter, const OutputPathPieces& pieces, const char* work_dir,
                      Replacement* replacement) {
    static const char percent[] = "%";
    *replacement = Replacement{};
    switch (letter) {
        case 'F':
            add_part(replacement, pieces.directory);
            add_part(replacement, pieces.name);
            add_part(replacement, pieces.extension);
            return true;
        case 'P':
            add_part(replacement, pieces.directory);
            return true;
        case 'R':
            add_part(replacement, pieces.directory);
            add_part(replacement, pieces.name);
            return true;
        case 'f':
            add_part(replacement, pieces.name);
            add_part(replacement, pieces.extension);
            return true;
        case 'r':
            add_part(replacement, pieces.name);
            return true;
        case 'W':
            add_part(replacement, work_dir);
            return true;
        case '%':
            add_part(replacement, percent);
            return true;
        default:
            return false;
    }
}

// Appends to the expansion's text; the caller has checked the budget, which
// bounds the text to 2047 bytes.
class Writer {
  public:
    explicit Writer(char* text) : text_(text) { text_[0] = '\0'; }
    void append(const char* bytes, size_t length) {
        std::memcpy(text_ + length_, bytes, length);
        length_ += length;
        text_[length_] = '\0';
    }
    void append(const Replacement& replacement) {
        for (int i = 0; i < replacement.count; ++i)
            append(replacement.parts[i], replacement.lengths[i]);
    }

  private:
    char* text_;
    size_t length_ = 0;
};

// Bytes of the character at `at`: a double-byte character is taken whole.
size_t character_size(const char* at) {
    if (!IsDBCSLeadByte(static_cast<BYTE>(*at))) return 1;
    const char* next = CharNextA(at);
    return next > at ? static_cast<size_t>(next - at) : 1;
}

}  // namespace

OutputPathFault find_output_path_fault(const char* output_path) {
    if (std::strlen(output_path) > OUTPUT_PATH_LIMIT) return OutputPathFault::path_too_long;
    const char* file_name = PathFindFileNameA(output_path);
    const char* extension = PathFindExtensionA(file_name);
    if (static_cast<size_t>(extension - file_name) > OUTPUT_NAME_LIMIT)
        return OutputPathFault::name_too_long;
    if (std::strlen(extension) > OUTPUT_EXTENSION_LIMIT) return OutputPathFault::extension_too_long;
    // Windows allows no '"' in a file name; Linux does, and the quotes a
    // template puts around %F would then end early.
    if (std::strchr(output_path, '"') != nullptr) return OutputPathFault::quote;
    return OutputPathFault::none;
}

void split_output_path(const char* output_path, OutputPathPieces* pieces) {
    char path[OUTPUT_PATH_LIMIT + 1];
    copy_cut(path, output_path, OUTPUT_PATH_LIMIT);

    const char* file_name = PathFindFileNameA(path);
    const char* extension = PathFindExtensionA(file_name);
    copy_cut(pieces->extension, extension, OUTPUT_EXTENSION_LIMIT);

    const size_t stem = static_cast<size_t>(extension - file_name);
    if (stem <= OUTPUT_NAME_LIMIT) {
        // Cut at the extension itself: a name of exactly 127 bytes may hold a
        // dot of its own, which the cut text alone would take for the extension.
        copy_cut(pieces->name, file_name, stem);
    } else {
        // The extension is removed from the cut name as the cut name shows it,
        // so a long name keeps its first 127 bytes when the dot lies beyond them.
        copy_cut(pieces->name, file_name, OUTPUT_NAME_LIMIT);
        *PathFindExtensionA(pieces->name) = '\0';
    }

    copy_cut(pieces->directory, path, static_cast<size_t>(file_name - path));
}

void expand_command_line(const char* command_template, const char* output_path,
                         const char* work_dir, CommandExpansion* result) {
    OutputPathPieces pieces;
    split_output_path(output_path, &pieces);

    Writer writer(result->text);
    result->uses_output_path = false;
    int budget = COMMAND_LINE_BUDGET;
    const char* run = command_template;  // ordinary characters since the last placeholder
    const char* at = command_template;
    while (*at != '\0') {
        Replacement replacement;
        if (at[0] == '%' && find_replacement(at[1], pieces, work_dir, &replacement)) {
            if (at[1] != '%' && at[1] != 'W') result->uses_output_path = true;
            budget -= static_cast<int>(replacement.length);
            if (budget >= 0) {
                writer.append(run, static_cast<size_t>(at - run));
                writer.append(replacement);
            }
            at += 2;
            run = at;
            continue;
        }
        // Anything else, a percent sign of no placeholder included, is one
        // ordinary character; what follows it is looked at on its own.
        const size_t size = character_size(at);
        budget -= static_cast<int>(size);
        at += size;
    }
    if (budget >= 0) writer.append(run, static_cast<size_t>(at - run));
    result->budget = budget;
}
