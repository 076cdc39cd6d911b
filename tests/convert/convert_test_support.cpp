/*
 * Test helpers: buffers whose stray reads or writes fault or show up, a seed fixed once per
 * process, and probes of the x87/MMX state. PageGuardedBuffer maps an anonymous region, makes only
 * the data pages accessible and places the caller's bytes against one guard page. GuardedSlot
 * fills guards and area with random bytes from the caller's generator, so a snapshot shows any
 * byte a converter touched.
 */
#include "convert_test_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

size_t page_bytes() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

PageGuardedBuffer::PageGuardedBuffer(size_t bytes, Placement placement) : bytes_(bytes) {
    const size_t page = page_bytes();
    // Rounds up: 5000 bytes with 4096-byte pages need 2 data pages, so 4 pages are mapped and the
    // first and last stay PROT_NONE.
    const size_t data_pages = (bytes + page - 1) / page;
    mapping_bytes_ = (data_pages + 2) * page;
    void* mapping = mmap(nullptr, mapping_bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    mapping_ = static_cast<uint8_t*>(mapping);
    // With zero bytes nothing is made accessible, and the whole mapping stays a guard.
    if (data_pages > 0 &&
        mprotect(mapping_ + page, data_pages * page, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping_, mapping_bytes_);
        throw std::bad_alloc();
    }
    // For FLUSH_END, 5000 bytes start 8192 - 5000 = 3192 bytes past the first data page, so the
    // last byte touches the trailing guard.
    data_ = placement == Placement::FLUSH_START ? mapping_ + page
                                                : mapping_ + page + data_pages * page - bytes;
}

PageGuardedBuffer::~PageGuardedBuffer() {
    munmap(mapping_, mapping_bytes_);
}

GuardedSlot::GuardedSlot(size_t area_bytes, std::mt19937& generator)
    : storage_(area_bytes + 2 * GUARD_BYTES + 16), area_bytes_(area_bytes) {
    fill_random(generator, storage_.data(), storage_.size());
    const uintptr_t first = reinterpret_cast<uintptr_t>(storage_.data()) + GUARD_BYTES;
    // The extra 16 bytes of storage cover the up to 15 padding bytes: if first % 16 is 5, the area
    // moves 11 bytes further.
    area_index_ = GUARD_BYTES + ((16 - first % 16) % 16);
}

std::vector<uint8_t> GuardedSlot::snapshot() const {
    const uint8_t* window = storage_.data() + area_index_ - GUARD_BYTES;
    return std::vector<uint8_t>(window, window + area_bytes_ + 2 * GUARD_BYTES);
}

uint32_t test_seed() {
    // The lambda runs once per process; strtoul with base 0 also takes 0x-prefixed hex.
    static const uint32_t seed = [] {
        const char* given = std::getenv("VESK_TEST_SEED");
        const uint32_t chosen = given != nullptr
                                    ? static_cast<uint32_t>(std::strtoul(given, nullptr, 0))
                                    : std::random_device{}();
        std::printf("random frames: seed %u (set VESK_TEST_SEED=%u to replay)\n", chosen, chosen);
        std::fflush(stdout);
        return chosen;
    }();
    return seed;
}

void fill_random(std::mt19937& generator, uint8_t* at, size_t count) {
    // The top 8 bits of each 32-bit draw make one byte.
    for (size_t i = 0; i < count; ++i) at[i] = static_cast<uint8_t>(generator() >> 24);
}

std::vector<uint8_t> random_bytes(std::mt19937& generator, size_t count) {
    std::vector<uint8_t> bytes(count);
    fill_random(generator, bytes.data(), count);
    return bytes;
}

// FNSTENV masks every x87 exception as a side effect, so the environment is
// loaded back at once. The tag word is the third 16-bit field.
bool mmx_state_empty() {
    struct X87Environment {
        uint32_t words[7];
    } environment{};
    __asm__ __volatile__("fnstenv %0\n\tfldenv %0" : "+m"(environment));
    // Each register has a 2-bit tag, and 11 means empty, so all eight empty gives 0xFFFF.
    return (environment.words[2] & 0xFFFFu) == 0xFFFFu;
}

void dirty_mmx_state() {
    __asm__ __volatile__("pxor %%mm0, %%mm0" ::: "memory");
}

void empty_mmx_state() {
    __asm__ __volatile__("emms" ::: "memory");
}
