// Hostile sections: a scripted server that answers the connect and each
// request with random and extreme header and table values. Whatever it
// writes, a client either refuses or hands out a slot that lies wholly inside
// its view, and nothing it reads lies outside the mapping (guard pages after
// the view make an over-read fault; the asan preset runs this too).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "client/client_handle.h"
#include "client/section_check.h"
#include "convert/conversion_plan.h"
#include "fake_server.h"

namespace {

constexpr int32_t FORMATS[] = {FORMAT_RGB24, FORMAT_RGB24_FLIPPED,   FORMAT_YUY2,
                               FORMAT_YV12,  FORMAT_YV12_INTERLACED, FORMAT_YC48};

uint32_t page_size() {
    return static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
}

uint32_t mapped_bytes(uint32_t section_size) {
    return (section_size + page_size() - 1) / page_size() * page_size();
}

// A value a careless client would trip over.
int32_t hostile_value(std::mt19937& random, uint32_t section, int32_t close_to) {
    const int64_t size = section, near = close_to;
    const int64_t choices[] = {
        0,         -1,       1,        INT32_MIN,
        INT32_MAX, size,     size - 1, size + 1,
        size - 4,  size / 2, near,     near + 1,
        near - 1,  near * 2, -size,    static_cast<int64_t>(random() % (2 * section + 1)) - size};
    const int64_t value = choices[random() % std::size(choices)];
    return static_cast<int32_t>(value);
}

// Writes only inside the fake server's own section.
void poke(FakeServer& server, int64_t offset, int32_t value) {
    if (offset >= 0 && offset + 4 <= mapped_bytes(server.section_size()) && offset % 4 == 0)
        std::memcpy(server.view() + offset, &value, 4);
}

void corrupt_header(FakeServer& server, std::mt19937& random, int fields) {
    auto* words = reinterpret_cast<int32_t*>(server.view());
    // Words 0 to 10: version to slot_offsets_offset (not the event offset and the window).
    for (int i = 0; i < fields; ++i) {
        const uint32_t word = random() % 11;
        words[word] = hostile_value(random, mapped_bytes(server.section_size()), words[word]);
    }
}

void corrupt_tables(FakeServer& server, std::mt19937& random, int entries) {
    const SectionHeader& header = *server.header();
    for (int i = 0; i < entries; ++i) {
        const int64_t entry = random() % 8;
        const bool offsets = random() % 2 == 0;
        const int64_t base = offsets ? header.slot_offsets_offset : header.frame_cells_offset;
        poke(server, base + 4 * entry,
             hostile_value(random, mapped_bytes(server.section_size()), 0));
    }
}

// Makes the slot of `frame` (for whatever slot count the header now holds)
// claim to hold it, so the client goes on to use the slot offset.
void claim_frame(FakeServer& server, int32_t frame) {
    const SectionHeader& header = *server.header();
    if (header.slot_count <= 0) return;
    const uint32_t slot = static_cast<uint32_t>(frame) % static_cast<uint32_t>(header.slot_count);
    poke(server, static_cast<int64_t>(header.frame_cells_offset) + 4ll * slot, frame);
}

// Puts guard pages right after a client's view for as long as it lives: the
// view is moved (mremap) to the front of a reserved inaccessible region and
// the handle's pointers follow it; a placeholder keeps the old place free so
// the view goes back there before the layer unmaps it. Any read past the
// mapping's end then faults instead of landing in a neighbouring mapping.
class GuardedView {
  public:
    explicit GuardedView(ClientHandle* handle) : handle_(handle), size_(handle->mapped_size) {
        const size_t reserved = size_ + GUARD_PAGES * page_size();
        void* region = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) return;
        void* moved = mremap(handle->view, size_, size_, MREMAP_MAYMOVE | MREMAP_FIXED, region);
        if (moved != region) {
            munmap(region, reserved);
            return;
        }
        original_ = handle->view;
        mmap(original_, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        shift(static_cast<uint8_t*>(region) - original_);
    }
    ~GuardedView() {
        if (original_ == nullptr) return;
        uint8_t* guarded = handle_->view;
        mremap(guarded, size_, size_, MREMAP_MAYMOVE | MREMAP_FIXED, original_);
        munmap(guarded + size_, GUARD_PAGES * page_size());
        shift(original_ - guarded);
    }
    bool armed() const { return original_ != nullptr; }

  private:
    static constexpr size_t GUARD_PAGES = 2;
    void shift(ptrdiff_t by) {
        handle_->view += by;
        handle_->slot_offsets = reinterpret_cast<volatile int32_t*>(
            reinterpret_cast<volatile uint8_t*>(handle_->slot_offsets) + by);
        handle_->frame_cells =
            reinterpret_cast<LONG*>(reinterpret_cast<uint8_t*>(handle_->frame_cells) + by);
        if (handle_->write_counters != nullptr)
            handle_->write_counters = reinterpret_cast<uint32_t*>(
                reinterpret_cast<uint8_t*>(handle_->write_counters) + by);
    }
    ClientHandle* handle_;
    size_t size_;
    uint8_t* original_ = nullptr;
};

struct Tally {
    int opened = 0, refused = 0, delivered = 0, failed_reads = 0, guarded = 0;
};

void read_hostile(ClientHandle* handle, FakeServer& server, std::mt19937& random, Tally& tally) {
    const GuardedView guard(handle);
    tally.guarded += guard.armed();
    EXPECT_EQ(handle->mapped_size, mapped_bytes(server.section_size()));
    std::vector<uint8_t> copy(handle->frame_bytes);
    for (int read = 0; read < 12; ++read) {
        const int32_t frame = static_cast<int32_t>(random() % (handle->frame_count + 8u)) - 4;
        const uint8_t* slot = client_request_frame(handle, frame);
        if (slot == nullptr) {
            ++tally.failed_reads;
            continue;
        }
        ++tally.delivered;
        ASSERT_GE(slot, handle->view);
        ASSERT_LE(slot + handle->frame_bytes, handle->view + handle->mapped_size)
            << "slot past the mapping: offset " << (slot - handle->view) << " frame bytes "
            << handle->frame_bytes << " mapped " << handle->mapped_size;
        std::memcpy(copy.data(), slot, copy.size());  // faults on a guard page if wrong
    }
}

TEST(HostileSection, NothingIsReadOutsideTheMapping) {
    // VESK_FUZZ_SEED replays a printed seed.
    const char* replay = std::getenv("VESK_FUZZ_SEED");
    const uint32_t seed = replay != nullptr && *replay != 0
                              ? static_cast<uint32_t>(std::strtoul(replay, nullptr, 10))
                              : std::random_device{}();
    std::printf("hostile section seed: %u\n", seed);
    std::mt19937 random(seed);
    Tally tally;
    for (int round = 0; round < 250; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        FakeGeometry geometry;
        geometry.width = 2 + 2 * static_cast<int32_t>(random() % 40);
        geometry.height = 2 + 2 * static_cast<int32_t>(random() % 20);
        geometry.frame_count = 1 + static_cast<int32_t>(random() % 30);
        geometry.buffer_count = 1 + static_cast<int32_t>(random() % 3);
        const int32_t format = FORMATS[random() % std::size(FORMATS)];
        const int header_faults = static_cast<int>(random() % 4);
        const int table_faults = static_cast<int>(random() % 4);
        const bool hostile_requests = random() % 2 == 0;
        const uint32_t script_seed = static_cast<uint32_t>(random());

        FakeServer server;
        auto script = std::make_shared<std::mt19937>(script_seed);
        server.on_connect = [=](FakeServer& s, int32_t asked, int32_t) -> LRESULT {
            const LRESULT answer = s.carve(asked);
            corrupt_header(s, *script, header_faults);
            corrupt_tables(s, *script, table_faults);
            return answer != 0 ? answer : 1;  // claims success whatever happened
        };
        server.on_request = [=](FakeServer& s, int32_t frame) {
            if (hostile_requests) {
                corrupt_header(s, *script, 1);
                corrupt_tables(s, *script, 2);
                claim_frame(s, frame);
            } else if (s.header()->slot_count > 0 && s.header()->format != 0) {
                claim_frame(s, frame);
            }
            SetEvent(s.event());
        };
        const std::string name = unique_section_name("hostile");
        ASSERT_TRUE(server.start(name, geometry));
        ClientHandle* handle = client_open_format(("/d/" + name).c_str(), format);
        if (handle == nullptr) {
            ++tally.refused;
            continue;
        }
        ++tally.opened;
        read_hostile(handle, server, random, tally);
        client_close(handle);
    }
    std::printf("opened %d, refused %d, slots delivered %d, reads refused %d, guarded %d\n",
                tally.opened, tally.refused, tally.delivered, tally.failed_reads, tally.guarded);
    // The mix reached both outcomes, so the checks were exercised either way.
    EXPECT_GT(tally.opened, 0);
    EXPECT_GT(tally.refused, 0);
    EXPECT_GT(tally.delivered, 0);
    EXPECT_GT(tally.failed_reads, 0);
    EXPECT_EQ(tally.guarded, tally.opened);
}

// Before the connect: a header the client must refuse without connecting.
TEST(HostileSection, UnconnectedHeadersAreRefusedBeforeTheConnect) {
    struct Fault {
        const char* what;
        void (*apply)(FakeServer&);
    };
    const Fault faults[] = {
        {"version 0", [](FakeServer& s) { s.header()->version = 0; }},
        {"version -2", [](FakeServer& s) { s.header()->version = -2; }},
        {"event name offset negative", [](FakeServer& s) { s.header()->event_name_offset = -128; }},
        {"event name offset inside the header",
         [](FakeServer& s) { s.header()->event_name_offset = 8; }},
        {"event name offset past the end",
         [](FakeServer& s) {
             s.header()->event_name_offset = static_cast<int32_t>(mapped_bytes(s.section_size()));
         }},
        {"event name offset INT32_MAX",
         [](FakeServer& s) { s.header()->event_name_offset = INT32_MAX; }},
        {"event name without its zero",
         [](FakeServer& s) {
             const uint32_t end = s.section_size();
             std::memset(s.view() + end - 16, 'A', 16);
             s.header()->event_name_offset = static_cast<int32_t>(end - 16);
         }},
    };
    for (const Fault& fault : faults) {
        FakeServer server;
        FakeGeometry geometry;
        geometry.width = 1000;  // a section of whole pages: its end is the mapping's end
        geometry.height = 1;
        const std::string name = unique_section_name("unconnected");
        ASSERT_TRUE(server.start(name, geometry));
        if (server.section_size() % page_size() != 0) {
            // Fill the tail of the last page the same way, so no zero ends the name early.
            std::memset(server.view() + server.section_size(), 'A',
                        mapped_bytes(server.section_size()) - server.section_size());
        }
        fault.apply(server);
        EXPECT_EQ(client_open_format(("/d/" + name).c_str(), FORMAT_YUY2), nullptr) << fault.what;
        ASSERT_TRUE(server.sync());
        EXPECT_EQ(server.connects.load(), 0) << fault.what;
    }
}

// A page of section with a header of this version whose event name starts at
// EVENT_NAME_OFFSET, zeros everywhere else: the name is the test's to write.
std::vector<uint8_t> unconnected_section() {
    std::vector<uint8_t> section(4096, 0);
    SectionHeader header{};
    header.version = SECTION_VERSION;
    header.event_name_offset = EVENT_NAME_OFFSET;
    std::memcpy(section.data(), &header, sizeof header);
    return section;
}

// The event is opened by a copy of its name: bytes the section's writer
// changes after the check cannot reach the open, so a terminator removed in
// the meantime never sends the name's reader past the mapping.
TEST(HostileSection, TheEventNameIsCopiedAtTheCheck) {
    std::vector<uint8_t> section = unconnected_section();
    const char name[] = "clip.avu.evt";
    std::memcpy(section.data() + EVENT_NAME_OFFSET, name, sizeof name);

    char copy[EVENT_NAME_CAPACITY];
    ASSERT_TRUE(check_unconnected_section(section.data(), section.size(), copy));
    std::memset(section.data() + EVENT_NAME_OFFSET, 'B', section.size() - EVENT_NAME_OFFSET);
    EXPECT_STREQ(copy, name);
}

// The longest name that fits the copy with its zero is taken; one byte more
// is refused, although a zero follows inside the mapping.
TEST(HostileSection, AnEventNameLongerThanTheCopyIsRefused) {
    for (const size_t length : {EVENT_NAME_CAPACITY - 1, EVENT_NAME_CAPACITY}) {
        std::vector<uint8_t> section = unconnected_section();
        std::memset(section.data() + EVENT_NAME_OFFSET, 'n', length);
        char copy[EVENT_NAME_CAPACITY];
        const bool taken = check_unconnected_section(section.data(), section.size(), copy);
        EXPECT_EQ(taken, length < EVENT_NAME_CAPACITY) << length;
        if (taken) {
            EXPECT_EQ(std::strlen(copy), length);
        }
    }
}

// The bounds are exact: a slot that ends on the mapping's last byte is used,
// one byte further is refused.
TEST(HostileSection, ASlotEndingAtTheMappingsEndIsTheLastOneAccepted) {
    for (const int shift : {0, 1}) {
        FakeServer server;
        FakeGeometry geometry;
        geometry.width = 10;
        geometry.height = 4;
        geometry.buffer_count = 1;
        int32_t last_offset = 0;
        server.on_connect = [&](FakeServer& s, int32_t format, int32_t) -> LRESULT {
            const LRESULT answer = s.carve(format);
            const uint32_t bytes = slot_frame_bytes(format, s.header()->pitch, s.header()->height);
            last_offset = static_cast<int32_t>(mapped_bytes(s.section_size()) - bytes) + shift;
            poke(s, s.header()->slot_offsets_offset, last_offset);
            return answer;
        };
        const std::string name = unique_section_name("edge");
        ASSERT_TRUE(server.start(name, geometry));
        ClientHandle* handle = client_open_format(("/d/" + name).c_str(), FORMAT_YC48);
        if (shift == 0) {
            ASSERT_NE(handle, nullptr);
            const uint8_t* slot = client_request_frame(handle, 0);
            ASSERT_EQ(slot, handle->view + last_offset);
            // The request path reads the live entry: moving it a byte on makes the read fail.
            poke(server, server.header()->slot_offsets_offset, last_offset + 4);
            EXPECT_EQ(client_request_frame(handle, 0), nullptr);
        } else {
            EXPECT_EQ(handle, nullptr);
            ASSERT_TRUE(server.sync());
            EXPECT_EQ(server.disconnects.load(), 1) << "a refused layout must release the server";
        }
        client_close(handle);
    }
}

}  // namespace
