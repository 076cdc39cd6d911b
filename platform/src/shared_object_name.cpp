// Object names become file names in /dev/shm. Win32 names may hold any
// character, Linux file names anything but '/' and NUL up to 255 bytes: '/'
// and the escape character are percent-escaped, and names that would grow
// too long are replaced by a 128-bit hash of the name. The user id in every
// name keeps users apart; the "n-"/"h-" tag keeps hashed names from
// colliding with plain ones.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shared_object.h"

namespace vesk::win32 {
namespace {

constexpr const char* DIRECTORY = "/dev/shm/";
constexpr size_t MAX_FILE_NAME = 255;

uint64_t mix(uint64_t value) {
    value ^= value >> 30;
    value *= 0xBF58476D1CE4E5B9ull;
    value ^= value >> 27;
    value *= 0x94D049BB133111EBull;
    value ^= value >> 31;
    return value;
}

// FNV-1a in two lanes with different offsets, each finished by a mixer.
void hash_name(const char* name, uint64_t (&lanes)[2]) {
    uint64_t a = 0xCBF29CE484222325ull;
    uint64_t b = 0x84222325CBF29CE4ull;
    size_t length = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        a = (a ^ *p) * 0x100000001B3ull;
        b = (b ^ *p) * 0x100000001B3ull;
        b ^= b >> 29;
        ++length;
    }
    lanes[0] = mix(a ^ length);
    lanes[1] = mix(b + length * 0x9E3779B97F4A7C15ull);
}

}  // namespace

const char* shared_object_directory() {
    return DIRECTORY;
}

std::string shared_object_user_prefix() {
    return "vesk-" + std::to_string(static_cast<unsigned>(geteuid())) + "-";
}

void shared_object_path(const char* name, char (&path)[MAX_OBJECT_PATH]) {
    int prefix =
        snprintf(path, MAX_OBJECT_PATH, "%svesk-%u-", DIRECTORY, static_cast<unsigned>(geteuid()));
    size_t directory = strlen(DIRECTORY);
    size_t used = static_cast<size_t>(prefix);
    bool fits = true;
    char* out = path + used;
    *out++ = 'n';
    *out++ = '-';
    used += 2;
    for (const char* p = name; *p != 0; ++p) {
        bool escape = *p == '/' || *p == '%';
        size_t need = escape ? 3 : 1;
        if (used + need - directory > MAX_FILE_NAME) {
            fits = false;
            break;
        }
        if (escape) {
            snprintf(out, 4, "%%%02X", static_cast<unsigned char>(*p));
        } else {
            *out = *p;
        }
        out += need;
        used += need;
    }
    *out = 0;
    if (fits) return;
    uint64_t lanes[2];
    hash_name(name, lanes);
    snprintf(path + prefix, MAX_OBJECT_PATH - static_cast<size_t>(prefix), "h-%016llx%016llx",
             static_cast<unsigned long long>(lanes[0]), static_cast<unsigned long long>(lanes[1]));
}

}  // namespace vesk::win32
