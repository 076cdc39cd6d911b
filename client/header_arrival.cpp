#include "header_arrival.h"

#include <atomic>

namespace {

// The first looks come quickly (a header is usually whole within a
// millisecond); later ones back off so a stalled server costs little.
constexpr DWORD FIRST_SLEEP_MS = 1;
constexpr DWORD LONGEST_SLEEP_MS = 16;

}  // namespace

HeaderArrival header_arrival(const uint8_t* view, size_t mapped_size) {
    if (view == nullptr || mapped_size < sizeof(SectionHeader)) return HeaderArrival::Foreign;
    const auto* header = reinterpret_cast<const volatile SectionHeader*>(view);
    // The version first: this system's server writes it last, with a barrier.
    const int32_t version = header->version;
    std::atomic_thread_fence(std::memory_order_acquire);
    const int32_t format = header->format;
    const int64_t window = header->server_window;
    if (format == 0 && (version == 0 || (version == SECTION_VERSION && window == 0)))
        return HeaderArrival::BeingPrepared;
    return version == SECTION_VERSION ? HeaderArrival::Whole : HeaderArrival::Foreign;
}

HeaderArrival wait_for_header(const uint8_t* view, size_t mapped_size, DWORD wait_ms) {
    const DWORD start = GetTickCount();
    DWORD sleep_ms = FIRST_SLEEP_MS;
    for (;;) {
        const HeaderArrival arrival = header_arrival(view, mapped_size);
        if (arrival != HeaderArrival::BeingPrepared) return arrival;
        const DWORD waited = GetTickCount() - start;  // unsigned: right across the tick wrap
        if (waited >= wait_ms) return arrival;
        const DWORD left = wait_ms - waited;
        Sleep(left < sleep_ms ? left : sleep_ms);
        if (sleep_ms < LONGEST_SLEEP_MS) sleep_ms *= 2;
    }
}
