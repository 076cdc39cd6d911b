/*
 * Turns a client's open failure into the one line the user sees: each error has its own sentence
 * naming the path, and a refused format is named by its read name in capitals, with the odd side
 * and its pixels when the clip's geometry was the cause.
 */
#include "open_failure_text.h"

#include <cctype>

#include "tool/platform/host_platform.h"

namespace {

// Each byte goes through unsigned char first, since std::toupper is undefined for negative char
// values other than EOF.
std::string upper_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string open_failure_text(const std::string& path, int32_t format,
                              const ClientOpenFailure& failure) {
    const FormatInfo* info = find_format(format);
    // A format that find_format does not know, such as 0 for a look only, is named "?".
    const std::string name = upper_case(info != nullptr ? info->read_name : "?");
    switch (failure.error) {
        case ClientOpenError::NoServingRun: {
            // The platform may know more: a name held by another user.
            const std::string refusal = last_name_refusal();
            // A non-empty refusal from the platform replaces the generic sentence entirely.
            return !refusal.empty() ? refusal
                                    : "cannot open " + path + ": no serving run under that name";
        }
        case ClientOpenError::NotAVeskSection:
            return "cannot open " + path +
                   ": the shared section under that name is not a vesk section (its header is "
                   "not a serving run's)";
        case ClientOpenError::NotAServingRun:
            return "cannot open " + path +
                   ": the serving run under that name is damaged (its section failed the checks)";
        case ClientOpenError::CannotMap:
            return "cannot open " + path +
                   ": this process cannot map the serving section (it is larger than the "
                   "address space the process has free)";
        case ClientOpenError::ClientConnected:
            return "cannot open " + path + ": another client is already connected";
        case ClientOpenError::ServerEnded:
            return "cannot open " + path + ": the serving run has ended";
        case ClientOpenError::NoAnswer:
            // Integer division: a timeout that is not whole seconds is rounded down, so 2500 ms
            // would read as 2 s.
            return "cannot open " + path + ": the server did not answer the connect in " +
                   std::to_string(CLIENT_TIMEOUT_MS / 1000) + " s";
        case ClientOpenError::FormatRefused:
            switch (failure.geometry) {
                case GeometryFault::OddWidth:
                    return "the server refused " + path + ": " + name +
                           " needs an even width; this clip is " + std::to_string(failure.width) +
                           " pixels wide";
                case GeometryFault::OddHeight:
                    return "the server refused " + path + ": " + name +
                           " needs an even height; this clip is " + std::to_string(failure.height) +
                           " pixels high";
                // With no geometry fault, the refusal falls through to the plain sentence below,
                // which names only the format.
                case GeometryFault::None:
                    break;
            }
            return "the server refused " + path + " for " + name;
        case ClientOpenError::NoMemory:
            return "cannot open " + path + ": out of memory";
        case ClientOpenError::None:
            break;
    }
    // Reached for None and for any error value the switch does not list.
    return "cannot open " + path;
}
