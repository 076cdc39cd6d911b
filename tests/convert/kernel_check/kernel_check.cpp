// The kernel checker: every SIMD kernel of every family against its plain
// twin at every level this processor has (VESK_CPU lowers it, to check a
// machine without AVX2 on one with it), and with --bench their speed against
// memcpy. Exit status 0 when every kernel agreed, 1 otherwise.
//
//   kernel_check [--seed N] [--bench [--rounds N]]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "convert/cpu_features.h"
#include "kernel_check.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: kernel_check [--seed N] [--bench [--rounds N]]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t seed = std::random_device{}();
    if (const char* fixed = std::getenv("VESK_TEST_SEED")) seed = std::strtoull(fixed, nullptr, 10);
    bool bench = false;
    int rounds = 31;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--bench") {
            bench = true;
        } else if (argument == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (argument == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            if (rounds < 1) return usage();
        } else {
            return usage();
        }
    }
    bool known = true;
    cpu_environment_mask(&known);
    if (!known)
        std::printf("warning: %s names no level; nothing is masked\n", CPU_ENVIRONMENT_VARIABLE);
    std::printf("kernel_check: seed %llu (--seed or VESK_TEST_SEED replays it)\n",
                static_cast<unsigned long long>(seed));
    std::printf("kernel_check: %s; detected %s\n", cpu_capability_line(cpu_features()).c_str(),
                cpu_feature_names(cpu_features_detected()).c_str());
    if (bench) {
        bench_converters(rounds, stdout);
        return 0;
    }
    CheckTally tally;
    check_converters(seed, tally);
    check_row_kernels(seed + 1, tally);
    std::printf("kernel_check: %d kernel runs compared, %d failures\n", tally.compared,
                tally.failures);
    return tally.failures == 0 ? 0 : 1;
}
