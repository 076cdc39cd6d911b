// Preparing the frame area while the server waits: every page touched, at
// most one step's bytes per call, and not one byte of the section changed.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "server/section_preparation.h"

namespace {

constexpr uint32_t PAGE = 4096;

// An anonymous mapping: its pages are absent until first touched, which is
// what mincore shows.
struct FreshMemory {
    explicit FreshMemory(uint32_t size) : size(size) {
        void* memory =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        bytes = memory == MAP_FAILED ? nullptr : static_cast<uint8_t*>(memory);
    }
    ~FreshMemory() {
        if (bytes != nullptr) munmap(bytes, size);
    }
    // Whether each page is present.
    std::vector<bool> present() const {
        std::vector<unsigned char> pages((size + PAGE - 1) / PAGE);
        std::vector<bool> result;
        if (mincore(bytes, size, pages.data()) != 0) return result;
        for (unsigned char page : pages) result.push_back((page & 1) != 0);
        return result;
    }
    uint8_t* bytes;
    uint32_t size;
};

ServeState state_over(uint8_t* view, uint32_t size, uint32_t frame_area) {
    ServeState state{};
    state.view = view;
    state.section_size = size;
    state.prepared_offset = frame_area;
    return state;
}

TEST(SectionPreparation, OneStepTouchesTheNextMegabyteOfPagesAndNoMore) {
    ASSERT_EQ(sysconf(_SC_PAGESIZE), long{PAGE});
    // Three and a half steps, the frame area starting inside the first page.
    const uint32_t size = 3 * PREPARE_STEP_BYTES + PREPARE_STEP_BYTES / 2 + 512;
    FreshMemory memory(size);
    ASSERT_NE(memory.bytes, nullptr);
    ServeState state = state_over(memory.bytes, size, 512);

    ASSERT_TRUE(prepare_section_step(&state));
    std::vector<bool> present = memory.present();
    ASSERT_EQ(present.size(), (size + PAGE - 1) / PAGE);
    const uint32_t first_step_pages = (512 + PREPARE_STEP_BYTES + PAGE - 1) / PAGE;
    for (uint32_t page = 0; page < present.size(); ++page)
        EXPECT_EQ(present[page], page < first_step_pages) << "page " << page;

    int steps = 1;
    while (prepare_section_step(&state)) ASSERT_LT(++steps, 10);
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(state.prepared_offset, size);
    present = memory.present();
    for (uint32_t page = 0; page < present.size(); ++page) EXPECT_TRUE(present[page]) << page;
    EXPECT_FALSE(prepare_section_step(&state)) << "nothing left to prepare";
}

TEST(SectionPreparation, LeavesEveryByteAsItWas) {
    const uint32_t size = 2 * PREPARE_STEP_BYTES + 3 * PAGE + 77;
    std::vector<uint8_t> section(size);
    for (uint32_t i = 0; i < size; ++i) section[i] = static_cast<uint8_t>(i * 151u + 13u);
    const std::vector<uint8_t> before = section;
    ServeState state = state_over(section.data(), size, 640);
    while (prepare_section_step(&state)) {
    }
    EXPECT_EQ(state.prepared_offset, size);
    EXPECT_TRUE(section == before) << "the section changed";
}

// A section of nearly 4 GiB: the page after its last one starts at 4 GiB.
// Only the last two pages are real memory; the view's base is placed so that
// the section's last bytes fall on them, and the step must touch them and
// stop there.
TEST(SectionPreparation, EndsAtTheLastPageOfASectionOfNearly4GiB) {
    const uint32_t size = 0xFFFF'FF80u;   // the largest section, a multiple of 128
    const uint32_t start = 0xFFFF'E000u;  // two pages before 4 GiB
    FreshMemory memory(2 * PAGE);
    ASSERT_NE(memory.bytes, nullptr);
    std::memset(memory.bytes, 0x5A, 2 * PAGE);
    auto* view = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(memory.bytes) - start);
    ServeState state = state_over(view, size, start);
    ASSERT_TRUE(prepare_section_step(&state));
    EXPECT_EQ(state.prepared_offset, size);
    EXPECT_FALSE(prepare_section_step(&state)) << "nothing left to prepare";
    for (uint32_t i = 0; i < 2 * PAGE; ++i) ASSERT_EQ(memory.bytes[i], 0x5A) << i;
}

TEST(SectionPreparation, WithoutAViewOrBeyondTheEndDoesNothing) {
    ServeState state = state_over(nullptr, 1u << 24, 512);
    EXPECT_FALSE(prepare_section_step(&state));
    EXPECT_EQ(state.prepared_offset, 512u);
    std::vector<uint8_t> small(1024, 9);
    state = state_over(small.data(), 1024, 1024);
    EXPECT_FALSE(prepare_section_step(&state));
}

}  // namespace
