// LoadLibraryA, GetProcAddress, FreeLibrary and GetModuleFileNameA.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "win32.h"

namespace {

// The same path goes to LoadLibraryA and to dlopen, so the checks compare both loaders' view of
// one file.
const char* const MODULE_PATH = LOADABLE_MODULE_PATH;

using AnswerFunction = int (*)();
using InstanceFunction = HINSTANCE (*)();

// GetProcAddress's answer as the function type the export has.
template <typename Function>
Function export_of(HMODULE module, const char* name) {
    // Passing through void* turns GetProcAddress's function pointer into the export's own function
    // type.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Whether the dynamic loader still has the module mapped.
bool still_loaded(const char* path) {
    // RTLD_NOLOAD maps nothing: it returns a handle only when the module is already mapped, and
    // that handle adds a reference, hence the dlclose.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

TEST(KernelModule, HandleIsTheInstanceTheModuleKnowsItselfBy) {
    // The module must be unmapped at the start, or the final check could not show that FreeLibrary
    // unmapped it.
    ASSERT_FALSE(still_loaded(MODULE_PATH));
    HMODULE module = LoadLibraryA(MODULE_PATH);
    ASSERT_NE(module, nullptr) << GetLastError();
    auto answer = export_of<AnswerFunction>(module, "loadable_module_answer");
    auto instance = export_of<InstanceFunction>(module, "loadable_module_instance");
    ASSERT_NE(answer, nullptr);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(answer(), 42);
    // The instance the module reports for itself equals the HMODULE that LoadLibraryA returned.
    EXPECT_EQ(instance(), module);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(still_loaded(MODULE_PATH));
}

TEST(KernelModule, EachLoadNeedsItsOwnFree) {
    HMODULE first = LoadLibraryA(MODULE_PATH);
    HMODULE second = LoadLibraryA(MODULE_PATH);
    ASSERT_NE(first, nullptr);
    // A second load returns the same handle and counts as a second reference.
    EXPECT_EQ(first, second);
    EXPECT_TRUE(FreeLibrary(first));
    // Freeing one of the two loads leaves the module mapped and its exports usable.
    EXPECT_TRUE(still_loaded(MODULE_PATH));
    EXPECT_NE(GetProcAddress(second, "loadable_module_answer"), nullptr);
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_FALSE(still_loaded(MODULE_PATH));
    SetLastError(ERROR_SUCCESS);
    // After the last free the handle is stale: both freeing it and looking up through it fail with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(first, "loadable_module_answer"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(KernelModule, MissingExportIsProcNotFound) {
    HMODULE module = LoadLibraryA(MODULE_PATH);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, "no_such_export"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // A lookup by ordinal 1 instead of by name fails with the same error.
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t{1})), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(KernelModule, RefusalsSayWhy) {
    const std::string missing = testing::TempDir() + "vesk_no_such_module.so";
    EXPECT_EQ(LoadLibraryA(missing.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    const std::string text_file =
        testing::TempDir() + "vesk_not_a_module_" + std::to_string(getpid()) + ".so";
    FILE* file = std::fopen(text_file.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("not a module\n", file);
    std::fclose(file);
    EXPECT_EQ(LoadLibraryA(text_file.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    std::remove(text_file.c_str());

    // An empty name is rejected as a bad parameter rather than reported as not found.
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    char text[256] = "";
    // Both module error codes must have system message text.
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_MOD_NOT_FOUND, 0, text,
                             sizeof text, nullptr),
              0u);
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_PROC_NOT_FOUND, 0, text,
                             sizeof text, nullptr),
              0u);
}

TEST(KernelModule, FileNameOfTheExecutableAndOfALoadedModule) {
    char expected[PATH_MAX];
    // readlink does not write a terminator, so one byte is kept free and the terminator is set by
    // hand.
    const ssize_t length = readlink("/proc/self/exe", expected, sizeof expected - 1);
    ASSERT_GT(length, 0);
    expected[length] = '\0';
    char path[PATH_MAX] = "";
    // The return value is the path's length without the terminator.
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), static_cast<DWORD>(length));
    EXPECT_STREQ(path, expected);

    HMODULE module = LoadLibraryA(MODULE_PATH);
    ASSERT_NE(module, nullptr);
    // The loaded module reports exactly the path it was loaded from.
    EXPECT_EQ(GetModuleFileNameA(module, path, sizeof path), std::strlen(MODULE_PATH));
    EXPECT_STREQ(path, MODULE_PATH);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(KernelModule, FileNameThatDoesNotFitIsCutAndTerminated) {
    char expected[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", expected, sizeof expected - 1);
    ASSERT_GT(length, 4);
    expected[length] = '\0';
    char path[5];
    std::memset(path, 'x', sizeof path);
    SetLastError(ERROR_SUCCESS);
    // When the path does not fit, the return equals the buffer size and the error is
    // ERROR_INSUFFICIENT_BUFFER. With a size of 5, the buffer holds the first 4 characters and a
    // terminator.
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), static_cast<DWORD>(sizeof path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(path), std::string(expected, 4));
    // Room for the path and its terminator is enough.
    std::string exact(static_cast<size_t>(length) + 1, 'x');
    EXPECT_EQ(GetModuleFileNameA(nullptr, exact.data(), static_cast<DWORD>(exact.size())),
              static_cast<DWORD>(length));
    EXPECT_STREQ(exact.c_str(), expected);
}

}  // namespace
