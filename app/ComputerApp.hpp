#pragma once

#include "Face.hpp"

#include <filesystem>

namespace quillsway::ComputerApp {

// The app wired whatever its face: the command line, the settings folder and its one-instance
// lock, the input backend, the model over ServerHost, the display watcher and the door later
// starts knock at. Runs until the face or a signal quits; the application of the face's kind
// exists already. `program` is the file a person starts, which the autostart entry names.
int run(Face& face, const std::filesystem::path& program);

} // namespace quillsway::ComputerApp
