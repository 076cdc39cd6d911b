/*
 * Reads a serving run's sound from its shared sound section, asking the server's window for one
 * chunk at a time. open maps the sound section named after the .avu file's section, checks a copy
 * of its header, and opens the run's event. fetch then sends the window a request, waits on that
 * event until the header's answer sequence moves to a new even value, and copies the answered
 * sample frames out of the data area. The server window is taken from the frame section's header
 * once and cached. close releases every handle and is called by open and the destructor.
 */
#include "audio_client.h"

#include <atomic>
#include <cstring>

#include "client/client_handle.h"
#include "client/server_wait.h"
#include "common/audio_layout.h"

namespace {

const AudioHeader* header_of(const uint8_t* view) {
    return reinterpret_cast<const AudioHeader*>(view);
}

uint32_t load_sequence(const AudioHeader* header) {
    // atomic_ref needs a non-const object, hence the cast; the mapping is read-only and is only
    // loaded here. Acquire makes the answer written before the sequence visible after it.
    return std::atomic_ref<uint32_t>(const_cast<AudioHeader*>(header)->answer_sequence)
        .load(std::memory_order_acquire);
}

// The bytes a view maps from its base on; 0 when the system cannot say.
uint32_t mapped_size_of(const void* view) {
    MEMORY_BASIC_INFORMATION info;
    // VirtualQuery describes the region holding the address; a failed query counts as unknown.
    if (VirtualQuery(view, &info, sizeof info) == 0) return 0;
    // Only a committed region starting exactly at the view gives a size.
    if (info.State != MEM_COMMIT || info.BaseAddress != view) return 0;
    // Clamped so a very large region still fits the 32-bit size.
    return info.RegionSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(info.RegionSize);
}

}  // namespace

AudioClient::~AudioClient() {
    close();
}

void AudioClient::close() {
    // Each handle is released only if held, and every field is then nulled, so a second close does
    // nothing.
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    if (event_ != nullptr) CloseHandle(event_);
    view_ = nullptr;
    mapping_ = event_ = nullptr;
    window_ = nullptr;
}

SoundOpening AudioClient::open(const std::string& avu_path, std::string& error) {
    // Reopening first drops whatever an earlier open held.
    close();
    const LPCSTR section = section_name_of(avu_path.c_str());
    // Without a section name there is nothing to pair a sound with.
    if (section == nullptr || section[0] == '\0') return SoundOpening::NoSound;
    section_name_ = section;
    char name[AUDIO_NAME_CAPACITY];
    if (!audio_object_name(section, AUDIO_SECTION_SUFFIX, name)) return SoundOpening::NoSound;
    mapping_ = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    // No sound section: without_sound tells a run without sound from no run at all.
    if (mapping_ == nullptr) return without_sound();
    view_ = static_cast<uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
    // A size of 0 fails the data-offset check below, so an unknown size counts as damaged.
    mapped_size_ = view_ != nullptr ? mapped_size_of(view_) : 0;
    const auto damaged = [&](const std::string& why) {
        error = "the sound of " + avu_path + " cannot be read: " + why;
        // Closing here leaves no half-open state behind a Damaged result.
        close();
        return SoundOpening::Damaged;
    };
    if (view_ == nullptr || mapped_size_ < AUDIO_DATA_OFFSET)
        return damaged("its section cannot be mapped");
    const AudioHeader* header = header_of(view_);
    // Every field is read once into the copy and checked there: the
    // section's bytes may change under the checks.
    AudioHeader copy;
    std::memcpy(&copy, header, sizeof copy);
    if (copy.magic != AUDIO_MAGIC) return damaged("it is not a vesk sound section");
    // The last test makes sure a full chunk of chunk_capacity frames of block_bytes each lies
    // within the mapping, summed in 64 bits so large header values cannot overflow.
    if (copy.data_offset != AUDIO_DATA_OFFSET || copy.sample_rate <= 0 || copy.channels < 1 ||
        copy.channels > AUDIO_MAX_CHANNELS || copy.sample_count <= 0 ||
        copy.block_bytes != copy.channels * AUDIO_SAMPLE_BYTES ||
        copy.chunk_capacity != audio_chunk_capacity(copy.channels) ||
        uint64_t{AUDIO_DATA_OFFSET} + uint64_t{copy.chunk_capacity} * uint64_t(copy.block_bytes) >
            mapped_size_)
        return damaged("its header does not hold together");
    if (!audio_object_name(section, AUDIO_EVENT_SUFFIX, name)) return damaged("no event name");
    // SYNCHRONIZE is all that waiting on the event needs.
    event_ = OpenEventA(SYNCHRONIZE, FALSE, name);
    if (event_ == nullptr) {
        close();
        return SoundOpening::NoRun;  // the run ended as it was opened
    }
    // Taken from the checked copy, never from the live header.
    sound_.sample_rate = copy.sample_rate;
    sound_.channels = copy.channels;
    sound_.sample_count = copy.sample_count;
    sound_.block_bytes = static_cast<uint32_t>(copy.block_bytes);
    sound_.chunk_capacity = copy.chunk_capacity;
    return SoundOpening::Opened;
}

SoundOpening AudioClient::without_sound() const {
    // The frame section itself, opened by its own name.
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, section_name_.c_str());
    if (mapping == nullptr) return SoundOpening::NoRun;
    int32_t version = 0;
    if (const auto* header =
            static_cast<const SectionHeader*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))) {
        version = std::atomic_ref<int32_t>(const_cast<SectionHeader*>(header)->version)
                      .load(std::memory_order_acquire);
        UnmapViewOfFile(header);
    }
    CloseHandle(mapping);
    // A view that cannot be mapped leaves version 0, which gives NoRun.
    return version == SECTION_VERSION ? SoundOpening::NoSound : SoundOpening::NoRun;
}

HWND AudioClient::server_window(std::string& error) {
    // The window is read from the header only once, then reused.
    if (window_ != nullptr) return window_;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, section_name_.c_str());
    if (mapping == nullptr) {
        error = "the serving run ended before its sound was read";
        return nullptr;
    }
    if (const auto* header =
            static_cast<const SectionHeader*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))) {
        window_ = window_from_header(header->server_window);
        UnmapViewOfFile(header);
    }
    CloseHandle(mapping);
    if (window_ == nullptr) error = "the serving run names no window to ask for its sound";
    return window_;
}

bool AudioClient::fetch(int32_t first, uint32_t count, std::vector<uint8_t>& samples, uint32_t* got,
                        std::string& error) {
    *got = 0;
    if (view_ == nullptr) {
        error = "no sound is open";
        return false;
    }
    // Clamped so the answer fits the data area; the answer's count is later checked against this
    // clamped value.
    if (count > sound_.chunk_capacity) count = sound_.chunk_capacity;
    const HWND window = server_window(error);
    if (window == nullptr) return false;
    const AudioHeader* header = header_of(view_);
    // Read before sending, so an answer written after the request shows as a different value.
    const uint32_t before = load_sequence(header);
    DWORD_PTR taken = 0;
    // The count travels in WPARAM and the first sample in LPARAM; `taken` receives the window's
    // result.
    if (SendMessageTimeoutA(window, WM_SRV_AUDIO, static_cast<WPARAM>(count),
                            static_cast<LPARAM>(first), SMTO_NORMAL, CLIENT_TIMEOUT_MS,
                            &taken) == 0) {
        error = GetLastError() == ERROR_TIMEOUT
                    ? "the server did not take the request for sound in time"
                    : "the serving run ended before its sound was read";
        return false;
    }
    if (taken != 1) {
        // A server of the published protocol answers 0 through DefWindowProcA.
        error = "the server does not serve sound to this client (the request was refused)";
        return false;
    }
    // The sequence moves by 2 per answer: an even value other than the one
    // before the request is an answer written since.
    for (;;) {
        const uint32_t sequence = load_sequence(header);
        if (sequence != before && (sequence & 1u) == 0) {
            AudioHeader copy;
            std::memcpy(&copy, header, sizeof copy);
            // The answer must be for this first sample, marked OK, and hold between 1 and count
            // frames.
            if (copy.answer_first != first || copy.answer_state != AUDIO_ANSWER_OK ||
                copy.answer_count <= 0 || static_cast<uint32_t>(copy.answer_count) > count) {
                error = copy.answer_state == AUDIO_ANSWER_FAILED
                            ? "the editor gave no sound from sample " + std::to_string(first)
                            : "the server's answer for sound does not match the request";
                return false;
            }
            const size_t bytes = static_cast<size_t>(copy.answer_count) * sound_.block_bytes;
            const size_t at = samples.size();
            samples.resize(at + bytes);
            std::memcpy(samples.data() + at, view_ + AUDIO_DATA_OFFSET, bytes);
            // Nothing rewrites the answer before the next request; a
            // sequence moved meanwhile would say the copy is torn.
            if (load_sequence(header) != sequence) {
                // The frames appended by this call are dropped, leaving `samples` as it was.
                samples.resize(at);
                error = "the server's answer for sound changed while it was copied";
                return false;
            }
            *got = static_cast<uint32_t>(copy.answer_count);
            return true;
        }
        // A wait that did not see the event may still follow an answer, so the sequence is checked
        // once more before giving up.
        if (wait_for_server(event_, window, CLIENT_TIMEOUT_MS) != WAIT_OBJECT_0) {
            if (load_sequence(header) != before) continue;
            // IsWindow tells a slow server from one whose window is gone.
            error = IsWindow(window) ? "the server did not answer the request for sound in time"
                                     : "the serving run ended before its sound was read";
            return false;
        }
    }
}
