/*
 * Reads a serving run's section header without connecting, by opening the named mapping directly,
 * and turns a format's geometry rules into a refusal message.
 */
#include "served_clip.h"

#include <cctype>
#include <cstring>

#include "common/format_table.h"

bool peek_served_header(const std::string& path, SectionHeader& header) {
    // Only the file name part of the path names the mapping, so two paths ending in the same name
    // find the same section.
    const char* name = PathFindFileNameA(path.c_str());
    if (name == nullptr || *name == '\0') return false;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    if (mapping == nullptr) return false;
    bool copied = false;
    if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
        MEMORY_BASIC_INFORMATION info{};
        // VirtualQuery gives the mapped region's size, so a section smaller than a header is
        // refused instead of being read past its end.
        if (VirtualQuery(view, &info, sizeof info) != 0 && info.RegionSize >= sizeof header) {
            std::memcpy(&header, view, sizeof header);
            copied = true;
        }
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return copied;
}

std::string format_refusal(int32_t format, const SectionHeader& header) {
    const FormatInfo* info = find_format(format);
    if (info == nullptr) return {};
    std::string name = info->read_name;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Width is checked before height, so a clip odd in both reports only its width.
    if (info->needs_even_width && header.width % 2 != 0)
        return name + " needs an even width; this clip is " + std::to_string(header.width) +
               " pixels wide";
    if (info->needs_even_height && header.height % 2 != 0)
        return name + " needs an even height; this clip is " + std::to_string(header.height) +
               " pixels high";
    return {};
}
