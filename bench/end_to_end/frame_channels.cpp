/*
 * Times two ways of moving fixed-size frames from a forked producer process into the calling
 * process. PipeChannel's child writes every frame into a pipe, and receive reads until one whole
 * frame has arrived. RingChannel maps anonymous shared memory that holds a control page followed
 * by a ring of slots. Its child copies each frame into the next slot and advances one counter,
 * while receive copies the oldest slot out and advances the other; each side sleeps on the other's
 * counter with a futex. Both children rotate through the same generated source frames, and each
 * destructor kills and reaps its child.
 */
#include "frame_channels.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Capacity requested for the pipe's write end, 1 MiB.
constexpr int PIPE_BYTES = 1 << 20;

// The producers copy from as many distinct frames as the serving run's host
// hands out (the serve helper's prerendered frames), so that both sides read
// their sources from the same amount of memory.
constexpr size_t SOURCE_FRAMES = 4;

// Each byte depends on its position and on the frame index, so the frames differ. For example,
// byte 1 of frame 0 is 7 and byte 1 of frame 1 is 8, while byte 4096 of frame 0 is (28672 + 1) mod
// 256 = 1.
std::vector<std::vector<uint8_t>> source_frames(size_t bytes) {
    std::vector<std::vector<uint8_t>> frames(SOURCE_FRAMES, std::vector<uint8_t>(bytes));
    for (size_t f = 0; f < SOURCE_FRAMES; ++f)
        for (size_t i = 0; i < bytes; ++i)
            frames[f][i] = static_cast<uint8_t>(i * 7 + (i >> 12) + f);
    return frames;
}

// The kernel returns at once if the word no longer equals `expected`, so a store that lands
// between the caller's load and this call is not slept through.
void futex_wait(std::atomic<uint32_t>* word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, nullptr, nullptr,
            0);
}

// Wakes at most one sleeper; each counter is waited on only by the process that does not store it.
void futex_wake(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// A pid of -1 means no child was forked. Killing and then waiting keeps a finished or running
// child from staying a zombie.
void reap(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

PipeChannel::PipeChannel(size_t frame_bytes, int frames) : frame_bytes_(frame_bytes) {
    int ends[2];
    // On failure producer_ stays -1, so ok() reports false.
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    fcntl(ends[1], F_SETPIPE_SZ, PIPE_BYTES);
    const std::vector<std::vector<uint8_t>> sources = source_frames(frame_bytes);
    // The sources are built before the fork, so the child has them in its own copy of memory.
    producer_ = fork();
    if (producer_ == 0) {
        close(ends[0]);
        for (int i = 0; i < frames; ++i) {
            const std::vector<uint8_t>& frame = sources[static_cast<size_t>(i) % SOURCE_FRAMES];
            for (size_t done = 0; done < frame.size();) {
                const ssize_t wrote = write(ends[1], frame.data() + done, frame.size() - done);
                // A failed write ends the producer.
                if (wrote <= 0) _exit(0);
                done += static_cast<size_t>(wrote);
            }
        }
        _exit(0);
    }
    // With the parent's write end closed, read returns 0 once the child has exited and the pipe is
    // drained, which is how receive reports the end.
    close(ends[1]);
    read_end_ = ends[0];
}

PipeChannel::~PipeChannel() {
    if (read_end_ >= 0) close(read_end_);
    reap(producer_);
}

bool PipeChannel::receive(uint8_t* buffer) {
    // A pipe read may return less than asked, so the loop reads until the frame is whole.
    for (size_t done = 0; done < frame_bytes_;) {
        const ssize_t got = read(read_end_, buffer + done, frame_bytes_ - done);
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Free-running counters: the producer advances `written`, the consumer `taken`.
struct RingChannel::Control {
    // Each counter sits on its own cache line, so the two sides' stores do not contend for one
    // line.
    alignas(64) std::atomic<uint32_t> written;
    alignas(64) std::atomic<uint32_t> taken;
};

RingChannel::RingChannel(size_t frame_bytes, int frames, uint32_t slot_count, size_t slot_bytes,
                         bool touched)
    : frame_bytes_(frame_bytes), slot_count_(slot_count), slot_bytes_(slot_bytes) {
    // The first 4096 bytes hold Control and the slots start one page in; for example, 4 slots of 1
    // MiB map 4096 + 4194304 bytes.
    mapped_ = 4096 + slot_count_ * slot_bytes_;
    void* memory =
        mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    // Both counters start at zero before the fork, so both processes begin from the same state.
    control_ = new (memory) Control{};
    slots_ = static_cast<uint8_t*>(memory) + 4096;
    // Written here, the pages exist and are mapped in this (the reading)
    // process; the producer forked below maps them again on its first write
    // without clearing them, as a client maps a section its server prepared.
    if (touched) std::memset(slots_, 0, slot_count_ * slot_bytes_);
    const std::vector<std::vector<uint8_t>> sources = source_frames(frame_bytes);
    producer_ = fork();
    if (producer_ == 0) {
        for (uint32_t i = 0; i < static_cast<uint32_t>(frames); ++i) {
            const std::vector<uint8_t>& frame = sources[i % SOURCE_FRAMES];
            uint32_t taken;
            // The unsigned difference is the number of frames in flight and stays right across
            // wraparound. With slot_count 4, frame 4 waits while taken is still 0.
            while (i - (taken = control_->taken.load(std::memory_order_acquire)) >= slot_count_)
                futex_wait(&control_->taken, taken);
            // The slot index is i % slot_count_; frame_bytes_ must fit in slot_bytes_.
            std::memcpy(slots_ + (i % slot_count_) * slot_bytes_, frame.data(), frame_bytes_);
            // The release store makes the copied frame visible before the counter that announces
            // it.
            control_->written.store(i + 1, std::memory_order_release);
            futex_wake(&control_->written);
        }
        _exit(0);
    }
}

RingChannel::~RingChannel() {
    // The child is reaped before the shared memory is unmapped.
    reap(producer_);
    if (control_ != nullptr) munmap(control_, mapped_);
}

bool RingChannel::receive(uint8_t* buffer) {
    // Relaxed is enough because only receive stores `taken`.
    const uint32_t next = control_->taken.load(std::memory_order_relaxed);
    uint32_t written;
    while ((written = control_->written.load(std::memory_order_acquire)) == next)
        futex_wait(&control_->written, written);
    std::memcpy(buffer, slots_ + (next % slot_count_) * slot_bytes_, frame_bytes_);
    // The release store keeps the producer from reusing this slot before the copy out is done.
    control_->taken.store(next + 1, std::memory_order_release);
    futex_wake(&control_->taken);
    return true;
}
