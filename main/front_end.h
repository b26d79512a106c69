#pragma once

namespace korvane {

// Runs the program as started from the command line; returns the exit status.
int front_end_main(int argc, char** argv);

}  // namespace korvane
