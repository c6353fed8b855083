/*
 * Declares the script that `quillsway-pad run` plays: a list of numbered steps, each one of six
 * kinds held in a variant, with its parser and the help text shown to users. parse reads a whole
 * stream and yields either the script or an error tagged with a line number, and parseLine turns
 * one line into a step or a message. Positions stay in surface points here, and ScriptPlayer
 * divides them by the surface size when it needs fractions.
 */
#pragma once

#include "protocol/ProtocolEnums.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillsway {

// The input `quillsway-pad run` plays: one JSON object per line, each one step.
// Positions are points on a touch surface of surfaceWidth × surfaceHeight.
struct PadScript {
    // With surfaceHeight, this is the divisor that turns points into fractions (512 / 1024 = 0.5).
    // It also gives the aspect ratio 1024 / 768 ≈ 1.333 that run sends in its mapping.
    static constexpr double surfaceWidth = 1024;
    static constexpr double surfaceHeight = 768;

    // `id` tells fingers apart so the gesture engine can follow two at once, and ScriptPlayer
    // stamps every pointer sample from the gesture with it.
    struct Touch { // a finger, through the gesture engine
        ContactPhase phase;
        std::uint32_t id;
        double x, y;
    };
    // The pencil has no id: ScriptPlayer always sends it as contact 0, and absent pressure stays
    // absent.
    struct Pencil { // straight to the pointer
        ContactPhase phase;
        double x, y;
        std::optional<double> pressure;
    };
    struct Button {
        MouseButton button;
        std::optional<ButtonAction> action; // absent: a click, down then up
        // Passed unchanged to both the down and the up of a click.
        std::int64_t count;
    };
    struct Scroll {
        double dx, dy;
    };
    struct Modifier {
        ModifierKey key;
        ButtonAction action;
    };
    struct Wait {
        std::chrono::milliseconds duration;
    };
    using Step = std::variant<Touch, Pencil, Button, Scroll, Modifier, Wait>;

    struct Line {
        std::size_t number; // from 1
        Step step;
    };
    struct Error {
        // RunCommand reports this as "script line N: message".
        std::size_t line;
        std::string message;
    };

    // Kept in file order, and ScriptPlayer walks it from front to back with an index.
    std::vector<Line> lines;

    // Blank lines and lines starting with '#' are skipped.
    static std::variant<PadScript, Error> parse(std::istream& input);
    // The string alternative is a message for the user instead of a step.
    static std::variant<Step, std::string> parseLine(std::string_view text);

    static constexpr std::string_view help = R"(Script: one JSON object per line, played in order; blank lines and lines
starting with # are skipped. Positions are points on a 1024 x 768 touch surface,
(0, 0) top left; in absolute mode the surface covers the whole display.
  {"touch":"began","id":1,"x":512,"y":384}   a finger: began, moved, ended or
                                              cancelled ("id" defaults to 0); fingers
                                              go through the gesture engine: one
                                              finger moves (relative) or positions
                                              (absolute) and taps a click, two fingers
                                              scroll or tap a secondary click
  {"pencil":"moved","x":600,"y":300,"pressure":0.5}
                                              the pencil: began, moved, ended,
                                              cancelled or hover; pressure 0 to 1
  {"button":"left","action":"down","count":1} left, right or middle; action down, up
                                              or click (the default); count 1 to 3
  {"scroll":[0,-40]}                          scroll by dx, dy points (each at most
                                              10000 either way)
  {"modifier":"shift","action":"down"}        shift, option, command or control;
                                              on a Linux computer option is Alt and
                                              command is Super
  {"wait":250}                                pause, in milliseconds (at most 3600000)
Steps between two waits happen at the same instant.
)";
};

} // namespace quillsway
