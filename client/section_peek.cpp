/*
 * Looks at a serving run without connecting: peek_section opens and maps the named section
 * read-only, look_at waits for its header, copies and checks it, and the view and mapping are
 * closed before the result returns, so the peek holds only copies.
 */
#include "section_peek.h"

#include <cstring>

#include "header_arrival.h"
#include "section_check.h"

namespace {

// The bytes the view maps from its base on; 0 when the system cannot say.
uint64_t mapped_size_of(const void* view) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(view, &info, sizeof info) == 0) return 0;
    // Only a committed region that begins at the view itself gives a size the checks can measure
    // against; anything else reports 0.
    if (info.State != MEM_COMMIT || info.BaseAddress != view) return 0;
    return info.RegionSize;
}

SectionPeek look_at(const uint8_t* view, uint64_t mapped_size, DWORD wait_ms) {
    SectionPeek peek;
    peek.mapped_size = mapped_size;
    const size_t size = static_cast<size_t>(mapped_size);
    const HeaderArrival arrival = wait_for_header(view, size, wait_ms);
    // With no wait allowed, a header still being prepared means nothing to connect to yet rather
    // than a foreign section.
    if (arrival == HeaderArrival::BeingPrepared && wait_ms == 0) {
        peek.error = ClientOpenError::NoServingRun;
        return peek;
    }
    if (arrival != HeaderArrival::Whole) {
        peek.error = ClientOpenError::NotAVeskSection;
        return peek;
    }
    char event_name[EVENT_NAME_CAPACITY];
    std::memcpy(&peek.header, view, sizeof peek.header);
    if (peek.header.version != SECTION_VERSION ||
        !check_unconnected_section(view, size, event_name)) {
        peek.error = ClientOpenError::NotAServingRun;
        return peek;
    }
    const HWND window = window_from_header(peek.header.server_window);
    // A vanished server window outranks the format: a run whose client still holds the section
    // reads Ended.
    if (!IsWindow(window))
        peek.state = ServingState::Ended;
    else
        peek.state = peek.header.format != 0 ? ServingState::Serving : ServingState::Waiting;
    return peek;
}

}  // namespace

SectionPeek peek_section(LPCSTR path, DWORD wait_ms) {
    SectionPeek peek;
    const LPCSTR name = path != nullptr ? section_name_of(path) : nullptr;
    HANDLE mapping =
        name != nullptr && name[0] != '\0' ? OpenFileMappingA(FILE_MAP_READ, FALSE, name) : nullptr;
    if (mapping == nullptr) {
        peek.error = ClientOpenError::NoServingRun;
        return peek;
    }
    const auto* view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (view == nullptr) {
        CloseHandle(mapping);
        peek.error = ClientOpenError::NotAVeskSection;
        return peek;
    }
    peek = look_at(view, mapped_size_of(view), wait_ms);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return peek;
}
