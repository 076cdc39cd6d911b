#include "output_file.h"

std::string output_refusal(const std::string& path, ExistingKind kind) {
    switch (kind) {
        case ExistingKind::Link:
            // Even with --force: replacing a link the user made on purpose
            // is as wrong as writing through one another user planted.
            return path +
                   " is a symbolic link; -o never writes through one, nor replaces it "
                   "(name the file itself)";
        case ExistingKind::RegularFile:
            return path + " exists; choose another name, or --force to replace it";
        case ExistingKind::Directory:
            return path + " is a directory; -o takes a new file, a FIFO or a character device";
        case ExistingKind::Socket:
            return path + " is a socket; -o takes a new file, a FIFO or a character device";
        case ExistingKind::BlockDevice:
            return path + " is a block device; -o takes a new file, a FIFO or a character device";
        case ExistingKind::Other:
            break;
    }
    return path + " is not a file -o can take (a new file, a FIFO or a character device)";
}
