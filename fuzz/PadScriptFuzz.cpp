// quillsway-pad's script reader on arbitrary text. It never crashes, and every step it
// accepts is one the tablet can send: positions on the surface, scrolls within the wire's
// range, click counts from 1 to 3.
#include "PadScript.hpp"
#include "protocol/ProtocolVersion.hpp"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

using namespace quillsway;

namespace {

bool onSurface(double x, double y) {
    return x >= 0 && x <= PadScript::surfaceWidth && y >= 0 && y <= PadScript::surfaceHeight;
}

bool acceptable(const PadScript::Step& step) {
    return std::visit(
        [](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, PadScript::Touch> || std::is_same_v<S, PadScript::Pencil>) {
                return onSurface(s.x, s.y);
            } else if constexpr (std::is_same_v<S, PadScript::Scroll>) {
                return std::isfinite(s.dx) && std::isfinite(s.dy) && std::abs(s.dx) <= ProtocolVersion::maxDelta &&
                       std::abs(s.dy) <= ProtocolVersion::maxDelta;
            } else if constexpr (std::is_same_v<S, PadScript::Button>) {
                return s.count >= 1 && s.count <= 3;
            } else {
                return true;
            }
        },
        step);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    const auto parsed = PadScript::parse(input);
    if (const auto* script = std::get_if<PadScript>(&parsed)) {
        for (const auto& line : script->lines) {
            if (!acceptable(line.step)) std::abort();
        }
    }
    return 0;
}
