// A regular file's bytes seen where they lie: mapped read-only, so that
// `vesk serve --input` converts a frame straight from the file's pages into
// the host frame instead of reading it into a buffer first and converting
// the copy. Where a file cannot be mapped (too large for the address space,
// a system that refuses), the caller reads it instead.
//
// A mapped file may be cut short under the mapping by another program; its
// pages past the new end then vanish, and a read of them would end the
// process on POSIX (SIGBUS). read_mapped() turns that into a failure of the
// one read. On Windows a mapped file cannot be cut short while the mapping
// holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct MappedFile {
    const uint8_t* bytes = nullptr;  // null: not mapped
    uint64_t size = 0;               // bytes mapped: the file's size when it was mapped
    void* handle = nullptr;          // the platform's own
};

// Maps the whole of `file` (a regular file) read-only; false when it cannot
// be mapped, `mapped` then left empty. The mapping holds its own reference
// to the file: `file` may be closed.
bool map_file(FILE* file, MappedFile& mapped);
// Gives the mapping back; idempotent.
void unmap_file(MappedFile& mapped);
// Runs `work(context)`, which reads only the mapped bytes `offset` to
// `offset + bytes`, after asking the system to make those pages present in
// one go. False, with `work` cut short at the page it could not read (it
// must hold no resource of its own then: no allocation, no lock), when
// those bytes are no longer in the file.
bool read_mapped(const MappedFile& mapped, uint64_t offset, uint64_t bytes, void (*work)(void*),
                 void* context);
