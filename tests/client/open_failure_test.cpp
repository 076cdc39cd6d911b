// A failed open says why: each way a client's open can fail, against a
// stand-in server shaped to fail it that way, and what the client told the
// server on the way out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "client/client_handle.h"
#include "fake_server.h"

namespace {

struct OpenFailureCase {
    const char* what;
    int32_t width;
    int32_t height;
    int32_t format;
    // Shapes the started server.
    void (*shape)(FakeServer&);
    ClientOpenError expected;
    GeometryFault geometry;
    int disconnects;  // told to the server by the failed client
};

void refuse_every_format(FakeServer& server) {
    server.on_connect = [](FakeServer&, int32_t, int32_t) -> LRESULT { return 0; };
}

const OpenFailureCase CASES[] = {
    {"a header of another version", 64, 16, FORMAT_YUY2,
     [](FakeServer& s) { s.header()->version = 3; }, ClientOpenError::NotAVeskSection,
     GeometryFault::None, 0},
    // Waited for as a header being prepared, for a bounded time.
    {"a header that stays without its version", 64, 16, FORMAT_YUY2,
     [](FakeServer& s) { s.header()->version = 0; }, ClientOpenError::NotAVeskSection,
     GeometryFault::None, 0},
    {"a header that stays without its window", 64, 16, FORMAT_YUY2,
     [](FakeServer& s) { s.header()->server_window = 0; }, ClientOpenError::NotAVeskSection,
     GeometryFault::None, 0},
    {"a header whose event name is cut off", 64, 16, FORMAT_YUY2,
     [](FakeServer& s) { s.header()->event_name_offset = 0; }, ClientOpenError::NotAServingRun,
     GeometryFault::None, 0},
    {"a client connected", 64, 16, FORMAT_YUY2,
     [](FakeServer& s) { s.header()->format = FORMAT_YC48; }, ClientOpenError::ClientConnected,
     GeometryFault::None, 0},
    {"YUY2 of an odd width", 63, 16, FORMAT_YUY2, refuse_every_format,
     ClientOpenError::FormatRefused, GeometryFault::OddWidth, 0},
    {"YV12 of an odd height", 64, 15, FORMAT_YV12, refuse_every_format,
     ClientOpenError::FormatRefused, GeometryFault::OddHeight, 0},
    {"a refusal the size does not explain", 64, 16, FORMAT_YC48, refuse_every_format,
     ClientOpenError::FormatRefused, GeometryFault::None, 0},
    {"a connected layout outside the section", 64, 16, FORMAT_YUY2,
     [](FakeServer& s) {
         s.on_connect = [](FakeServer& server, int32_t format, int32_t) -> LRESULT {
             const LRESULT accepted = server.carve(format);
             server.header()->slot_count = 1 << 20;
             return accepted;
         };
     },
     ClientOpenError::NotAServingRun, GeometryFault::None, 1},
    // A run that ended under the client: its window went before the connect,
    // or its event was closed (only a client's view keeps the section).
    {"a server window that is gone", 64, 16, FORMAT_YUY2,
     [](FakeServer& s) { s.header()->server_window = 0x7ffffff1; }, ClientOpenError::ServerEnded,
     GeometryFault::None, 0},
    {"an event that was closed", 64, 16, FORMAT_YUY2,
     [](FakeServer& s) {
         char* name = reinterpret_cast<char*>(s.view() + s.header()->event_name_offset);
         name[0] = name[0] == 'x' ? 'y' : 'x';
     },
     ClientOpenError::ServerEnded, GeometryFault::None, 0},
};

TEST(ClientOpenFailure, EachWayAnOpenFailsIsNamed) {
    for (const OpenFailureCase& c : CASES) {
        SCOPED_TRACE(c.what);
        FakeServer server;
        FakeGeometry geometry;
        geometry.width = c.width;
        geometry.height = c.height;
        const std::string name = unique_section_name("open-failure");
        ASSERT_TRUE(server.start(name, geometry));
        c.shape(server);
        ClientOpenFailure failure;
        EXPECT_EQ(client_open_format(("/d/" + name).c_str(), c.format, &failure), nullptr);
        EXPECT_EQ(failure.error, c.expected);
        EXPECT_EQ(failure.geometry, c.geometry);
        if (c.expected == ClientOpenError::FormatRefused) {
            EXPECT_EQ(failure.width, geometry.width);
            EXPECT_EQ(failure.height, geometry.height);
        }
        ASSERT_TRUE(server.sync());
        EXPECT_EQ(server.disconnects.load(), c.disconnects);
    }
}

// A client that comes while the server still writes the header waits for
// it: the version (which this system's server writes last) or the window
// (which a server in the published order writes last) arrives meanwhile,
// and the open goes on to connect.
TEST(ClientOpenFailure, AHeaderBeingPreparedIsWaitedFor) {
    for (const bool version_last : {true, false}) {
        SCOPED_TRACE(version_last ? "version written last" : "window written last");
        FakeServer server;
        const std::string name = unique_section_name("prepared");
        ASSERT_TRUE(server.start(name, FakeGeometry{}));
        SectionHeader* header = server.header();
        const int64_t window = header->server_window;
        if (version_last)
            header->version = 0;
        else
            header->server_window = 0;
        std::atomic<bool> opening{false};
        std::thread finisher([&] {
            while (!opening.load()) std::this_thread::yield();
            // Some time for the client's first look to find the header unfinished;
            // the result is the same if it finds it whole.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (version_last)
                InterlockedExchange(reinterpret_cast<volatile LONG*>(&header->version),
                                    SECTION_VERSION);
            else
                std::atomic_ref<int64_t>(header->server_window).store(window);
        });
        opening.store(true);
        ClientOpenFailure failure;
        ClientHandle* client = client_open_format(("/d/" + name).c_str(), FORMAT_YUY2, &failure);
        finisher.join();
        EXPECT_NE(client, nullptr) << static_cast<int>(failure.error);
        client_close(client);
        ASSERT_TRUE(server.sync());
        EXPECT_EQ(server.connects.load(), 1);
    }
}

TEST(ClientOpenFailure, NoSectionUnderTheNameIsNoServingRun) {
    ClientOpenFailure failure;
    EXPECT_EQ(
        client_open_format(("/d/" + unique_section_name("absent")).c_str(), FORMAT_YUY2, &failure),
        nullptr);
    EXPECT_EQ(failure.error, ClientOpenError::NoServingRun);
    EXPECT_EQ(client_open_format("/d/", FORMAT_YUY2, &failure), nullptr);
    EXPECT_EQ(failure.error, ClientOpenError::NoServingRun);
}

// Another client holds the server's client mutex: it is connecting (or
// connected), and this one is turned away before it sends a connect.
TEST(ClientOpenFailure, AHeldClientMutexIsAClientConnected) {
    FakeServer server;
    const std::string name = unique_section_name("held");
    ASSERT_TRUE(server.start(name, FakeGeometry{}));
    char mutex_name[CLIENT_MUTEX_NAME_CAPACITY];
    ASSERT_TRUE(client_mutex_name(name.c_str(), mutex_name));
    HANDLE mutex = CreateMutexA(nullptr, FALSE, mutex_name);
    ASSERT_NE(mutex, nullptr);
    // Held by another thread: a mutex is its owner thread's, and this one's
    // own wait would take it again.
    std::promise<void> taken, done;
    std::thread holder([&] {
        WaitForSingleObject(mutex, INFINITE);
        taken.set_value();
        done.get_future().wait();
        ReleaseMutex(mutex);
    });
    taken.get_future().wait();
    ClientOpenFailure failure;
    EXPECT_EQ(client_open_format(("/d/" + name).c_str(), FORMAT_YUY2, &failure), nullptr);
    EXPECT_EQ(failure.error, ClientOpenError::ClientConnected);
    done.set_value();
    holder.join();
    ASSERT_TRUE(server.sync());
    EXPECT_EQ(server.connects.load(), 0);
    // Let go, the mutex no longer stands in the way.
    ClientHandle* handle = client_open_format(("/d/" + name).c_str(), FORMAT_YUY2, &failure);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(failure.error, ClientOpenError::None);
    client_close(handle);
    CloseHandle(mutex);
}

}  // namespace
