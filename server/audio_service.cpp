/*
 * Serves the editor's sound through a second named section and an auto-reset event, and refuses
 * either one if its name already exists. open_audio_service fills the section's header and stores
 * its magic last. handle_audio_request, called from the window procedure, only records a range
 * clamped to the sound. serve_pending_audio, called later by the serving loop, fetches that range
 * from the editor, writes the samples and the answer between two sequence increments, and sets the
 * event. A null header in the state means no sound is served, and close_audio_service, which each
 * failed opening step after the section is made calls, leaves it null.
 */
#include "audio_service.h"

#include <atomic>
#include <cstring>

namespace {

// The editor's sound as the protocol carries it: 16-bit PCM, every field
// positive, a sample frame of exactly 2 bytes per channel.
bool servable_sound(const OUTPUT_INFO* host) {
    return (host->flag & OUTPUT_INFO_FLAG_AUDIO) != 0 && host->func_get_audio != nullptr &&
           host->audio_rate > 0 && host->audio_n > 0 && host->audio_ch >= 1 &&
           host->audio_ch <= AUDIO_MAX_CHANNELS &&
           host->audio_size == host->audio_ch * AUDIO_SAMPLE_BYTES;
}

bool client_connected(const ServeState* state) {
    // A nonzero format is what carve_slots publishes once a client's connect is accepted.
    return state->header != nullptr && state->header->format != 0;
}

void add_to_sequence(AudioHeader* header) {
    // Two increments bracket every answer, so the sequence a client reads changes across each
    // write of samples and answer fields.
    std::atomic_ref<uint32_t>(header->answer_sequence).fetch_add(1, std::memory_order_seq_cst);
}

}  // namespace

void open_audio_service(ServeState* state, const char* section_name) {
    const OUTPUT_INFO* host = state->host;
    if (!servable_sound(host)) return;
    AudioService& audio = state->audio;
    char name[AUDIO_NAME_CAPACITY];
    if (!audio_object_name(section_name, AUDIO_SECTION_SUFFIX, name)) return;
    const uint32_t size = audio_section_size(host->audio_ch);
    audio.mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    // One that exists already belongs to someone else: no sound rather than theirs.
    if (audio.mapping == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
        close_audio_service(state);
        return;
    }
    audio.view = static_cast<uint8_t*>(MapViewOfFile(audio.mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (audio.view == nullptr || !audio_object_name(section_name, AUDIO_EVENT_SUFFIX, name)) {
        close_audio_service(state);
        return;
    }
    audio.event = CreateEventA(nullptr, FALSE, FALSE, name);
    if (audio.event == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
        close_audio_service(state);
        return;
    }
    auto* header = reinterpret_cast<AudioHeader*>(audio.view);
    header->data_offset = AUDIO_DATA_OFFSET;
    header->sample_rate = host->audio_rate;
    header->channels = host->audio_ch;
    header->sample_count = host->audio_n;
    header->block_bytes = host->audio_size;
    header->chunk_capacity = audio_chunk_capacity(host->audio_ch);
    // Last, with a full barrier: a client that sees the magic sees the rest.
    std::atomic_ref<uint32_t>(header->magic).store(AUDIO_MAGIC, std::memory_order_seq_cst);
    audio.header = header;
}

LRESULT handle_audio_request(ServeState* state, WPARAM count, LPARAM first) {
    AudioService& audio = state->audio;
    if (audio.header == nullptr || !client_connected(state)) return 0;
    // LPARAM is narrowed to 32 bits first, so a value above INT32_MAX becomes negative and is
    // refused by the check below.
    const int64_t start = static_cast<int32_t>(first);
    const int64_t sample_count = audio.header->sample_count;
    if (start < 0 || start >= sample_count || count == 0 || count > audio.header->chunk_capacity)
        return 0;
    const int64_t left = sample_count - start;
    audio.first = static_cast<int32_t>(start);
    // The range is cut at the sound's end: with 1000 samples, first 990 and count 50, the stored
    // count becomes 10.
    audio.count = static_cast<int32_t>(static_cast<int64_t>(count) < left ? count : left);
    audio.pending = true;
    return 1;
}

void serve_pending_audio(ServeState* state) {
    AudioService& audio = state->audio;
    if (!audio.pending || audio.header == nullptr) return;
    // Cleared before the fetch, so a request is answered once even if the editor returns nothing.
    audio.pending = false;
    AudioHeader* header = audio.header;
    int read = 0;
    const void* samples = state->host->func_get_audio(audio.first, audio.count, &read);
    // What the editor says it read, bounded by what was asked: the answer's room.
    const int32_t got =
        samples == nullptr || read <= 0 ? 0 : (read < audio.count ? read : audio.count);
    add_to_sequence(header);
    if (got > 0)
        std::memcpy(audio.view + AUDIO_DATA_OFFSET, samples,
                    static_cast<size_t>(got) * static_cast<size_t>(header->block_bytes));
    header->answer_first = audio.first;
    header->answer_count = got;
    header->answer_state = got > 0 ? AUDIO_ANSWER_OK : AUDIO_ANSWER_FAILED;
    add_to_sequence(header);
    SetEvent(audio.event);
}

void close_audio_service(ServeState* state) {
    AudioService& audio = state->audio;
    // With the header null, later requests are refused and serve_pending_audio does nothing while
    // the handles are released below.
    audio.header = nullptr;
    audio.pending = false;
    if (audio.event != nullptr) {
        // A client waiting for an answer wakes and finds none.
        SetEvent(audio.event);
        CloseHandle(audio.event);
        audio.event = nullptr;
    }
    if (audio.view != nullptr) {
        UnmapViewOfFile(audio.view);
        audio.view = nullptr;
    }
    if (audio.mapping != nullptr) {
        CloseHandle(audio.mapping);
        audio.mapping = nullptr;
    }
}
