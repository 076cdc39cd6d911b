// Parses dialog templates, extended or plain, as the resource compiler lays
// them out: strings and ordinals WORD-aligned, each item DWORD-aligned, all
// relative to the template's start.
#include <cstring>

#include "dialog_internal.h"

namespace vesk::win32 {
namespace {

// Reads little-endian values in order. The first read past the end clears ok_ for good, and every
// later read returns 0 or empty, so a caller checks ok() once after a run of reads.
class TemplateReader {
  public:
    TemplateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool ok() const { return ok_; }

    uint8_t byte() {
        if (!has(1)) return 0;
        return data_[position_++];
    }
    uint16_t word() {
        if (!has(2)) return 0;
        const uint16_t value =
            static_cast<uint16_t>(data_[position_] | (data_[position_ + 1] << 8));
        position_ += 2;
        return value;
    }
    // The low word comes first: bytes 01 00 02 00 give 0x00020001.
    uint32_t dword() {
        const uint32_t low = word();
        return low | (static_cast<uint32_t>(word()) << 16);
    }
    short coordinate() { return static_cast<short>(word()); }

    // Pads to the boundary measured from the template's start. From position 6 with boundary 4, (4
    // - 2) % 4 = 2 moves to 8; from 8 nothing moves.
    void align(size_t boundary) {
        const size_t padding = (boundary - position_ % boundary) % boundary;
        if (has(padding)) position_ += padding;
    }

    // A zero-terminated UTF-16 string, converted to ANSI.
    std::string text() {
        std::vector<uint16_t> units;
        // Stops at the zero terminator or at the first failed read.
        for (uint16_t unit = word(); ok_ && unit != 0; unit = word()) units.push_back(unit);
        return ansi_from_utf16(units.data(), units.size());
    }

    // sz_Or_Ord: 0 for none, 0xFFFF and an ordinal, else a string.
    std::string text_or_ordinal(WORD* ordinal) {
        *ordinal = 0;
        // The first word is peeked without advancing, so text() reads it again as the string's
        // first character.
        if (!has(2)) return {};
        const uint16_t first =
            static_cast<uint16_t>(data_[position_] | (data_[position_ + 1] << 8));
        if (first == 0) {
            position_ += 2;
            return {};
        }
        if (first == 0xFFFF) {
            position_ += 2;
            *ordinal = word();
            return {};
        }
        return text();
    }

    std::vector<uint8_t> bytes(size_t count) {
        if (!has(count)) return {};
        std::vector<uint8_t> copy(data_ + position_, data_ + position_ + count);
        position_ += count;
        return copy;
    }

  private:
    // Comparing size_ - position_ with count cannot overflow the way position_ + count could;
    // position_ never passes size_.
    bool has(size_t count) {
        if (!ok_ || size_ - position_ < count) ok_ = false;
        return ok_;
    }

    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    bool ok_ = true;
};

std::string predefined_class_name(WORD ordinal) {
    switch (ordinal) {
        case 0x0080:
            return "BUTTON";
        case 0x0081:
            return "EDIT";
        case 0x0082:
            return "STATIC";
        case 0x0083:
            return "LISTBOX";
        case 0x0084:
            return "SCROLLBAR";
        case 0x0085:
            return "COMBOBOX";
        default:
            return {};
    }
}

bool read_item(TemplateReader& reader, bool extended, DialogItemTemplate* item) {
    reader.align(4);
    if (extended) {
        item->help_id = reader.dword();
        item->ex_style = reader.dword();
        item->style = reader.dword();
    } else {
        item->style = reader.dword();
        item->ex_style = reader.dword();
    }
    item->x = reader.coordinate();
    item->y = reader.coordinate();
    item->width = reader.coordinate();
    item->height = reader.coordinate();
    // An extended id is a full DWORD. A plain id is a WORD sign-extended through short, so 0xFFFF
    // becomes -1.
    item->id = extended ? static_cast<int>(reader.dword()) : static_cast<short>(reader.word());
    WORD class_ordinal = 0;
    item->class_name = reader.text_or_ordinal(&class_ordinal);
    // An ordinal not in the predefined list leaves the name empty, and that makes read_item fail.
    if (class_ordinal != 0) item->class_name = predefined_class_name(class_ordinal);
    WORD text_ordinal = 0;  // an icon or bitmap resource: no text
    item->text = reader.text_or_ordinal(&text_ordinal);
    // The size of the item's creation data; zero means there is none.
    const WORD extra = reader.word();
    if (extra != 0) {
        reader.align(2);
        item->creation_data = reader.bytes(extra);
    }
    return reader.ok() && !item->class_name.empty();
}

}  // namespace

bool parse_dialog_template(const void* data, size_t size, DialogTemplate* parsed) {
    if (data == nullptr) return false;
    TemplateReader reader(static_cast<const uint8_t*>(data), size);
    DialogTemplate result;
    const WORD version = reader.word();
    const WORD signature = reader.word();
    // Only a version of 1 followed by 0xFFFF marks an extended template.
    result.extended = version == 1 && signature == 0xFFFF;
    WORD count = 0;
    if (result.extended) {
        reader.dword();  // help id
        result.ex_style = reader.dword();
        result.style = reader.dword();
    } else {
        // A plain template has no version or signature, so reading starts again at the beginning,
        // where the style is.
        reader = TemplateReader(static_cast<const uint8_t*>(data), size);
        result.style = reader.dword();
        result.ex_style = reader.dword();
    }
    count = reader.word();
    result.x = reader.coordinate();
    result.y = reader.coordinate();
    result.width = reader.coordinate();
    result.height = reader.coordinate();
    WORD ordinal = 0;
    reader.text_or_ordinal(&ordinal);  // the menu: a dialog box here has none
    // A class given as an ordinal is dropped, so class_name stays empty.
    result.class_name = reader.text_or_ordinal(&ordinal);
    result.title = reader.text();
    // The font fields are present only when the style has DS_SETFONT.
    if ((result.style & DS_SETFONT) != 0) {
        result.point_size = reader.word();
        if (result.extended) {
            result.weight = reader.word();
            result.italic = reader.byte();
            result.charset = reader.byte();
        }
        result.font_face = reader.text();
    }
    // The header's reads are checked once here, before `count` is trusted to size the items.
    if (!reader.ok()) return false;
    // A failed item returns without writing *parsed, because the result is moved out only after
    // every item has been read.
    result.items.resize(count);
    for (DialogItemTemplate& item : result.items) {
        if (!read_item(reader, result.extended, &item)) return false;
    }
    *parsed = std::move(result);
    return true;
}

}  // namespace vesk::win32
