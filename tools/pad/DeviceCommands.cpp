/*
 * Implements the devices and forget subcommands. Each first checks its positional words. It then
 * opens this user's pad state through open(), which writes the opening problem to err and returns
 * null. Finally it lists or removes paired devices.
 */
#include "DeviceCommands.hpp"

#include "PadState.hpp"

#include <ctime>

namespace quillsway {
namespace {

// Formats a timestamp as whole UTC seconds in the form 2024-01-31T12:00:00Z. It returns "?" when
// the conversion or the formatting fails.
std::string utc(const KnownDevice::Timestamp& when) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(when));
    std::tm parts{};
    // The formatted text is 20 characters plus the terminator, which fits in 32 bytes.
    char text[32];
    if (::gmtime_r(&seconds, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
        return "?";
    }
    return text;
}

// The returned pointer borrows from the unique_ptr inside `opened`, so the caller must keep
// `opened` alive while it uses the state.
PadState* open(std::variant<std::unique_ptr<PadState>, std::string>& opened, std::ostream& err,
               std::string_view command) {
    if (const auto* problem = std::get_if<std::string>(&opened)) {
        err << "quillsway-pad " << command << ": " << *problem << '\n';
        return nullptr;
    }
    return std::get<std::unique_ptr<PadState>>(opened).get();
}

} // namespace

ExitCode DeviceCommands::devices(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    if (!arguments.positional.empty()) {
        err << "quillsway-pad devices: unexpected argument " << arguments.positional.front() << '\n';
        return ExitCode::usage;
    }
    auto opened = PadState::openForThisUser();
    auto* state = open(opened, err, "devices");
    if (state == nullptr) return ExitCode::failure;
    // One tab-separated line per device, in the column order the devices help text promises. A
    // device never seen shows "never".
    for (const auto& device : state->devices()->devices()) {
        out << device.id.toString() << '\t' << device.name << '\t' << utc(device.pairedAt) << '\t'
            << (device.lastSeen ? utc(*device.lastSeen) : "never") << '\t' << device.keyFingerprint << '\n';
    }
    return ExitCode::success;
}

ExitCode DeviceCommands::forget(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.positional.size() != 1) {
        err << "quillsway-pad forget: needs one ID (see quillsway-pad devices)\n";
        return ExitCode::usage;
    }
    auto opened = PadState::openForThisUser();
    auto* state = open(opened, err, "forget");
    if (state == nullptr) return ExitCode::failure;
    const auto id = Uuid::parse(arguments.positional.front());
    // An id that does not parse and a well-formed id that matches no device both end in
    // unknownTarget.
    const auto device = id ? state->devices()->device(*id) : std::nullopt;
    if (!device) {
        err << "quillsway-pad forget: no paired computer has the id " << arguments.positional.front() << '\n';
        return ExitCode::unknownTarget;
    }
    state->devices()->remove(*id);
    out << "forgot " << device->name << " (" << id->toString() << ")\n";
    return ExitCode::success;
}

} // namespace quillsway
