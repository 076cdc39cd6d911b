// The export's sound, served beside its frames. None of it is part of the
// published layout: the frame section, its header and its reserved bytes
// stay exactly as they are with and without sound. A serving run whose
// export has sound makes two more named objects of its own:
//
//   sound section  the section name followed by AUDIO_SECTION_SUFFIX: an
//                  AudioHeader, then room for one answer of at most
//                  `chunk_capacity` sample frames of 16-bit PCM
//   sound event    the section name followed by AUDIO_EVENT_SUFFIX:
//                  auto-reset, set by the server after each answer
//
// A connected client asks for the sample frames from `first` on, at most
// `chunk_capacity` of them, with WM_SRV_AUDIO (sent, with a time-out); the
// server answers 1 when it took the request and fetches the samples from the
// editor (func_get_audio) between frames, as it converts frames between its
// client's messages; it then writes the answer and sets the sound event. A
// server that does not know the message hands it to DefWindowProcA, which
// answers 0: the client then has no sound. One request is outstanding at a
// time; a new one replaces one not yet answered.
//
// The answer is guarded by `answer_sequence` as a slot by its write
// counter: odd while the server writes it, and 2 more after each answer.
#pragma once

#include <cstdint>
#include <cstring>

#include "section_layout.h"

// wParam: sample frames asked (1 to chunk_capacity), lParam: the first one
// -> 1 when taken, 0 when refused (no connected client, no sound, a range
// outside the sound).
constexpr UINT WM_SRV_AUDIO = WM_APP + 7;

constexpr char AUDIO_SECTION_SUFFIX[] = ".snd";
constexpr char AUDIO_EVENT_SUFFIX[] = ".snd.evt";
constexpr uint32_t AUDIO_MAGIC = 0x5541'4B56;  // "VKAU", little-endian
// Bytes of PCM one answer holds at most: a bounded buffer, whatever the
// export's length, rate or channel count.
constexpr uint32_t AUDIO_CHUNK_BYTES = 256 * 1024;
// The answer's samples begin here, after the header.
constexpr uint32_t AUDIO_DATA_OFFSET = 128;
// The editor's sound is 16-bit PCM; a sample frame holds one sample per channel.
constexpr int32_t AUDIO_SAMPLE_BYTES = 2;
// The most channels served: a WAV file's sample frame of 2 bytes per
// channel must fit its 16-bit block size.
constexpr int32_t AUDIO_MAX_CHANNELS = 32767;

// Answer states.
constexpr int32_t AUDIO_ANSWER_NONE = 0;    // nothing answered yet
constexpr int32_t AUDIO_ANSWER_OK = 1;      // `answer_count` sample frames from `answer_first`
constexpr int32_t AUDIO_ANSWER_FAILED = 2;  // the editor gave no samples for the request

struct AudioHeader {
    uint32_t magic;            // AUDIO_MAGIC, written last at open
    uint32_t data_offset;      // AUDIO_DATA_OFFSET
    int32_t sample_rate;       // sample frames per second
    int32_t channels;          // 1 to AUDIO_MAX_CHANNELS
    int32_t sample_count;      // sample frames in the export
    int32_t block_bytes;       // bytes of one sample frame: 2 x channels
    uint32_t chunk_capacity;   // most sample frames one answer holds (at least 1)
    uint32_t answer_sequence;  // odd while an answer is written; +2 per answer
    int32_t answer_first;      // the first sample frame of the answer
    int32_t answer_count;      // sample frames in the answer
    int32_t answer_state;      // AUDIO_ANSWER_*
    uint32_t reserved;         // zero
};
static_assert(sizeof(AudioHeader) == 48 && sizeof(AudioHeader) <= AUDIO_DATA_OFFSET);
static_assert(offsetof(AudioHeader, answer_sequence) == 28);

// Sample frames of `channels` channels one answer holds; 0 for a channel
// count no answer can carry.
constexpr uint32_t audio_chunk_capacity(int32_t channels) {
    if (channels < 1 || channels > AUDIO_MAX_CHANNELS) return 0;
    return AUDIO_CHUNK_BYTES / (static_cast<uint32_t>(channels) * AUDIO_SAMPLE_BYTES);
}
static_assert(audio_chunk_capacity(AUDIO_MAX_CHANNELS) >= 1 && audio_chunk_capacity(2) == 65536);

// Bytes of the sound section for `channels` channels.
constexpr uint32_t audio_section_size(int32_t channels) {
    return AUDIO_DATA_OFFSET +
           audio_chunk_capacity(channels) * static_cast<uint32_t>(channels) * AUDIO_SAMPLE_BYTES;
}

// Room for the longest sound object name, its zero included: a section name
// of up to 259 characters of at most two bytes each, and the longer suffix.
constexpr size_t AUDIO_NAME_CAPACITY = 518 + sizeof AUDIO_EVENT_SUFFIX;
// `section_name` followed by `suffix`, written into `name`; false (and
// `name` empty) when it does not fit.
inline bool audio_object_name(const char* section_name, const char* suffix,
                              char (&name)[AUDIO_NAME_CAPACITY]) {
    const size_t length = std::strlen(section_name);
    const size_t suffix_bytes = std::strlen(suffix) + 1;
    name[0] = '\0';
    if (length + suffix_bytes > sizeof name) return false;
    std::memcpy(name, section_name, length);
    std::memcpy(name + length, suffix, suffix_bytes);
    return true;
}
