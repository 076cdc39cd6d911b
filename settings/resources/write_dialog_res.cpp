// Build tool: writes dialog 102 as a compiled resource file (.res) for the
// Windows build, from the same template bytes the module carries elsewhere.
// windres turns the file into an object that the plug-in links.
#include <cstdio>
#include <vector>

#include "settings/dialog_template.h"

namespace {

constexpr uint16_t RT_DIALOG_ORDINAL = 5;
// MOVEABLE | PURE | DISCARDABLE, what resource compilers give a dialog.
constexpr uint16_t DIALOG_MEMORY_FLAGS = 0x1030;

void put_word(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void put_dword(std::vector<uint8_t>& out, uint32_t value) {
    put_word(out, value & 0xFFFF);
    put_word(out, value >> 16);
}

// One RESOURCEHEADER with an ordinal type and name (32 bytes), then the data
// padded to a DWORD boundary.
void put_resource(std::vector<uint8_t>& out, uint16_t type, uint16_t name, uint16_t memory_flags,
                  uint16_t language, const uint8_t* data, size_t size) {
    put_dword(out, static_cast<uint32_t>(size));
    put_dword(out, 32);
    put_word(out, 0xFFFF);
    put_word(out, type);
    put_word(out, 0xFFFF);
    put_word(out, name);
    put_dword(out, 0);  // data version
    put_word(out, memory_flags);
    put_word(out, language);
    put_dword(out, 0);  // version
    put_dword(out, 0);  // characteristics
    out.insert(out.end(), data, data + size);
    while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: write_dialog_res OUTPUT.res\n", stderr);
        return 2;
    }
    std::vector<uint8_t> file;
    // A .res file opens with an empty entry that marks it as 32-bit.
    put_resource(file, 0, 0, 0, 0, nullptr, 0);
    const DialogTemplateBytes dialog = settings_dialog_template();
    put_resource(file, RT_DIALOG_ORDINAL, SETTINGS_DIALOG_ID, DIALOG_MEMORY_FLAGS,
                 SETTINGS_DIALOG_LANGUAGE, dialog.data, dialog.size);
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
