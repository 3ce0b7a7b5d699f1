// The quil-sim program as a function, so that `quil sim` runs the same code.
#pragma once

namespace quil::sim {

// Parses the quil-sim arguments (argv[0] is the program name), serves until SIGINT or SIGTERM
// and returns the exit code.
int SimMain(int argc, char** argv);

}  // namespace quil::sim
