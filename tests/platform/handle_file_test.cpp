// Handle table, files, critical sections and the process heap.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "child_process.h"
#include "unique_name.h"
#include "win32.h"

namespace {

std::string temp_path(const std::string& stem) {
    const char* base = getenv("TMPDIR");
    return std::string(base != nullptr ? base : "/tmp") + "/" + kernel_test::unique_name(stem);
}

// lstat inspects the name itself, so a symbolic link counts as present even when its target is
// gone, and the target is never followed.
bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

TEST(KernelHandleTable, ClosingAnInvalidHandleFails) {
    // The list holds null, INVALID_HANDLE_VALUE, one large arbitrary value and two small ones;
    // each is checked on its own so a failure message names the value that was accepted.
    const HANDLE bogus[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x12345678),
                            reinterpret_cast<HANDLE>(4), reinterpret_cast<HANDLE>(0x7)};
    for (HANDLE handle : bogus) {
        // Clearing the last error first means the ERROR_INVALID_HANDLE checked below can only have
        // come from this CloseHandle call.
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(handle)) << handle;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << handle;
    }
}

TEST(KernelHandleTable, ClosingTwiceFailsTheSecondTime) {
    // An unnamed auto-reset event that starts unsignaled; it serves only as a handle that can be
    // closed twice.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(CloseHandle(event));
    SetLastError(0);
    // After the first close the value is stale; closing it again must fail rather than free
    // something else.
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A stale handle is not taken for the object now in its slot either.
    HANDLE other = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(other));
}

TEST(KernelHandleTable, AHandleOfTheWrongKindIsRefused) {
    // INVALID_HANDLE_VALUE as the file backs the 4096-byte mapping with system memory; what
    // matters is a handle that is valid but not an event.
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_NE(mapping, nullptr);
    EXPECT_FALSE(SetEvent(mapping));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A mapping is not waitable: a zero timeout must give WAIT_FAILED, not WAIT_TIMEOUT or
    // WAIT_OBJECT_0.
    EXPECT_EQ(WaitForSingleObject(mapping, 0), WAIT_FAILED);
    EXPECT_TRUE(CloseHandle(mapping));
}

// Counts the entries of /proc/self/fd, skipping "." and "..". The stream opened for the listing
// counts too, but each call opens one, so counts from different calls compare fairly. Without
// /proc the result is 0.
int open_descriptors() {
    int count = 0;
    if (DIR* listing = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(listing)) count += entry->d_name[0] != '.';
        closedir(listing);
    }
    return count;
}

// Every kind of object, opened and closed again, gives back its descriptors.
TEST(KernelHandleTable, ClosingReleasesEveryDescriptor) {
    // The baseline is taken before any object exists, so the final count must return to exactly
    // this value.
    const int before = open_descriptors();
    // The same name is used in all three rounds, so each round creates under a name the previous
    // round has closed.
    std::string name = kernel_test::unique_name("descriptors");
    for (int round = 0; round < 3; ++round) {
        // The mapping is both created and reopened by name, so descriptors held on both paths are
        // counted.
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                            name.c_str());
        HANDLE opened = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
        void* view = MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 0);
        // The ".evt" suffix keeps the event's name apart from the mapping's, since mappings and
        // events share one namespace.
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, (name + ".evt").c_str());
        HANDLE waiter = OpenEventA(SYNCHRONIZE, FALSE, (name + ".evt").c_str());
        HANDLE unnamed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::string path = temp_path("descriptors");
        HANDLE file =
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_TRUE(mapping && opened && view && event && waiter && unnamed);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // CreateProcessA may write into its command line, so the text is in a writable array, not
        // a string literal.
        char command_line[] = "true";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        ASSERT_TRUE(CreateProcessA(nullptr, command_line, nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &started));
        EXPECT_EQ(WaitForSingleObject(started.hProcess, test_support::CHILD_WAIT_MS),
                  WAIT_OBJECT_0);
        // While everything is open the count must exceed the baseline; otherwise the final
        // equality would prove nothing.
        EXPECT_GT(open_descriptors(), before);
        // The process and thread handles are objects too and must give back their descriptors.
        EXPECT_TRUE(CloseHandle(started.hProcess));
        EXPECT_TRUE(CloseHandle(started.hThread));
        for (HANDLE handle : {mapping, opened, event, waiter, unnamed, file})
            EXPECT_TRUE(CloseHandle(handle));
        // The view is unmapped after both mapping handles are closed, since a view keeps its
        // object on its own.
        EXPECT_TRUE(UnmapViewOfFile(view));
        EXPECT_TRUE(DeleteFileA(path.c_str()));
    }
    // A leak of one descriptor per round would show here as the baseline plus three.
    EXPECT_EQ(open_descriptors(), before);
}

// The main thread's error code must not be seen by the new thread, which starts at 0, and the
// thread's own value must not leak back after join.
TEST(KernelLastError, IsKeptPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    std::thread other([] {
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(ERROR_FILE_NOT_FOUND);
    });
    other.join();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(KernelFiles, CreationDispositionsAndLastErrors) {
    std::string path = temp_path("file");
    // CREATE_ALWAYS on a name that does not exist yet leaves the last error at 0.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE(exists(path)) << "FILE_ATTRIBUTE_TEMPORARY deletes nothing";

    // CREATE_ALWAYS on an existing file succeeds, but it reports ERROR_ALREADY_EXISTS as a side
    // note.
    file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(CloseHandle(file));

    // CREATE_NEW on an existing name fails with ERROR_FILE_EXISTS, a different code from the
    // ERROR_ALREADY_EXISTS above.
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

    // The read handle is opened with FILE_SHARE_READ and stays open across the deletion below.
    file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // POSIX-style deletion: the name goes at once, the open handle stays usable.
    EXPECT_TRUE(DeleteFileA(path.c_str()));
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(CloseHandle(file));

    // Once the name is gone, deleting it again and OPEN_EXISTING both fail with
    // ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // OPEN_ALWAYS on the missing name creates the file and, because nothing existed, leaves the
    // last error at 0.
    file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0,
                       nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(CloseHandle(file));
    // The file that OPEN_ALWAYS created makes CREATE_NEW fail here.
    file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(DeleteFileA(path.c_str()));
}

TEST(KernelFiles, MissingDirectoryIsAMissingPath) {
    // The parent directory does not exist, which gives ERROR_PATH_NOT_FOUND rather than
    // ERROR_FILE_NOT_FOUND.
    std::string path = temp_path("no-such-dir") + "/file";
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// A name that is a link or no regular file is never followed, emptied or
// waited on, whatever the disposition that writes; reading through a link
// (OPEN_EXISTING without FILE_FLAG_OPEN_REPARSE_POINT) still works.
TEST(KernelFiles, LinksAndSpecialFilesAreNeitherFollowedNorEmptied) {
    const std::string target = temp_path("file-target");
    const std::string link = temp_path("file-link");
    const std::string fifo = temp_path("file-fifo");
    {
        // The target holds the four bytes "kept"; its size at the end shows whether any
        // disposition truncated it through the link.
        FILE* file = std::fopen(target.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("kept", file);
        std::fclose(file);
    }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        DWORD disposition;
        DWORD access;
    };
    // CREATE_ALWAYS is also tried with read access only, so the refusal to empty the target does
    // not depend on asking for write access.
    const Case writing[] = {{CREATE_ALWAYS, GENERIC_READ},
                            {CREATE_ALWAYS, GENERIC_WRITE},
                            {OPEN_ALWAYS, GENERIC_WRITE},
                            {TRUNCATE_EXISTING, GENERIC_WRITE},
                            {CREATE_NEW, GENERIC_WRITE}};
    for (const Case& c : writing) {
        SetLastError(0);
        EXPECT_EQ(CreateFileA(link.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE)
            << c.disposition;
        // CREATE_NEW fails because the link's name exists. Every other disposition gets
        // ERROR_CANT_RESOLVE_FILENAME; for example, TRUNCATE_EXISTING with GENERIC_WRITE expects
        // that code.
        const DWORD expected =
            c.disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_CANT_RESOLVE_FILENAME;
        EXPECT_EQ(GetLastError(), expected) << c.disposition;
        // A FIFO fails at once instead of waiting for a writer or reader.
        EXPECT_EQ(CreateFileA(fifo.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE)
            << c.disposition;
    }
    // Character devices are refused even for a plain read with OPEN_EXISTING, and the error is
    // ERROR_CANT_ACCESS_FILE.
    for (const char* device : {"/dev/null", "/dev/zero"}) {
        SetLastError(0);
        EXPECT_EQ(CreateFileA(device, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_ACCESS_FILE)) << device;
    }
    HANDLE through = CreateFileA(link.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(through, INVALID_HANDLE_VALUE);
    CloseHandle(through);
    // With FILE_FLAG_OPEN_REPARSE_POINT the same read open refuses the link instead of following
    // it.
    EXPECT_EQ(CreateFileA(link.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
              INVALID_HANDLE_VALUE);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // A size of 4 matches "kept", so no writing disposition reached the target.
    EXPECT_EQ(info.st_size, 4) << "the link's target was emptied";
    unlink(link.c_str());
    unlink(fifo.c_str());
    unlink(target.c_str());
}

// Identity and size of an open file, as a marker's owner compares them.
TEST(KernelFiles, InformationByHandleTellsOneFileFromAnother) {
    const std::string first = temp_path("info-first");
    const std::string second = temp_path("info-second");
    HANDLE a = CreateFileA(first.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    HANDLE b = CreateFileA(second.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    // A second, read-only handle to the first file must report the same identity as the handle
    // that created it.
    HANDLE again = CreateFileA(first.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION ia{}, ib{}, iagain{};
    ASSERT_TRUE(GetFileInformationByHandle(a, &ia));
    ASSERT_TRUE(GetFileInformationByHandle(b, &ib));
    ASSERT_TRUE(GetFileInformationByHandle(again, &iagain));
    // Equal volume serial and file index together identify one file, whichever handle is asked.
    EXPECT_EQ(ia.dwVolumeSerialNumber, iagain.dwVolumeSerialNumber);
    EXPECT_EQ(ia.nFileIndexLow, iagain.nFileIndexLow);
    EXPECT_EQ(ia.nFileIndexHigh, iagain.nFileIndexHigh);
    // The two files sit in the same directory, so a different file index alone is enough to tell
    // them apart.
    EXPECT_FALSE(ia.nFileIndexLow == ib.nFileIndexLow && ia.nFileIndexHigh == ib.nFileIndexHigh);
    EXPECT_EQ(ia.nFileSizeLow, 0u);
    {
        // The file is rewritten by path through stdio, not through any of the handles; "grown" is
        // 5 bytes.
        FILE* file = std::fopen(first.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("grown", file);
        std::fclose(file);
    }
    // Asking the older handle again must report the current size, 5, not the size it had when it
    // was opened.
    ASSERT_TRUE(GetFileInformationByHandle(again, &iagain));
    EXPECT_EQ(iagain.nFileSizeLow, 5u);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    SetLastError(0);
    // An event handle is not a file, so the query fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(GetFileInformationByHandle(event, &ia));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    for (HANDLE handle : {a, b, again, event}) CloseHandle(handle);
    unlink(first.c_str());
    unlink(second.c_str());
}

TEST(KernelCriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);  // the owner may enter again
    std::atomic<bool> entered{false};
    // The thread blocks here while the main thread holds the section at either depth.
    std::thread other([&] {
        EnterCriticalSection(&section);
        entered = true;
        LeaveCriticalSection(&section);
    });
    // One leave undoes only one of the two entries, so the thread must still be shut out.
    LeaveCriticalSection(&section);
    EXPECT_FALSE(entered.load()) << "still held once";
    LeaveCriticalSection(&section);
    // Joining before the check ensures the thread has entered and left; the section is deleted
    // only after no thread can still use it.
    other.join();
    EXPECT_TRUE(entered.load());
    DeleteCriticalSection(&section);
}

TEST(KernelHeap, ZeroedAllocationAndFree) {
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    // HEAP_ZERO_MEMORY must clear all 4096 bytes; the ASSERT stops at the first nonzero byte and
    // reports its index.
    auto* block = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 4096));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
    EXPECT_TRUE(HeapFree(heap, 0, block));
    // LocalFree gives back null when it succeeds, and freeing null counts as success.
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
