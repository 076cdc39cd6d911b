// The ANSI code page is UTF-8 unless a host (or VESK_ANSI_CODE_PAGE=932 in
// the environment at load, handy for child processes) selects Shift_JIS, so
// the double-byte rules of the systems vesk is made for can be exercised.
//
// Under UTF-8 no byte is a DBCS lead byte (IsDBCSLeadByte answers FALSE, as
// Windows does for code page 65001), but CharNextA steps over a whole UTF-8
// sequence so that scans never stop inside a character.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "code_page.h"
#include "vesk_win32_ext.h"

namespace vesk::win32 {
namespace {

std::atomic<UINT> current_code_page{CODE_PAGE_UTF8};

__attribute__((constructor)) void code_page_from_environment() {
    const char* chosen = getenv("VESK_ANSI_CODE_PAGE");
    if (chosen != nullptr && strcmp(chosen, "932") == 0) current_code_page = CODE_PAGE_SHIFT_JIS;
}

bool is_shift_jis_lead(BYTE value) {
    return (value >= 0x81 && value <= 0x9F) || (value >= 0xE0 && value <= 0xFC);
}

// Bytes in the UTF-8 sequence that a byte starts; 1 for anything else.
int utf8_sequence_length(BYTE value) {
    if (value >= 0xC2 && value <= 0xDF) return 2;
    if (value >= 0xE0 && value <= 0xEF) return 3;
    if (value >= 0xF0 && value <= 0xF4) return 4;
    return 1;
}

}  // namespace

UINT ansi_code_page() {
    return current_code_page.load(std::memory_order_relaxed);
}

}  // namespace vesk::win32

using namespace vesk::win32;

BOOL vesk_set_ansi_code_page(UINT codePage) {
    if (codePage != CODE_PAGE_UTF8 && codePage != CODE_PAGE_SHIFT_JIS) return FALSE;
    current_code_page = codePage;
    return TRUE;
}

UINT GetACP(void) {
    return ansi_code_page();
}

BOOL IsDBCSLeadByte(BYTE testChar) {
    return ansi_code_page() == CODE_PAGE_SHIFT_JIS && is_shift_jis_lead(testChar) ? TRUE : FALSE;
}

LPSTR CharNextA(LPCSTR text) {
    auto* p = reinterpret_cast<const BYTE*>(text);
    if (*p == 0) return const_cast<LPSTR>(text);
    if (ansi_code_page() == CODE_PAGE_SHIFT_JIS) {
        // A lead byte before the terminator stands alone.
        int step = is_shift_jis_lead(p[0]) && p[1] != 0 ? 2 : 1;
        return const_cast<LPSTR>(text + step);
    }
    int length = utf8_sequence_length(p[0]);
    int step = 1;
    while (step < length && (p[step] & 0xC0) == 0x80) ++step;
    return const_cast<LPSTR>(text + step);
}
