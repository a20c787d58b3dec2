#pragma once

namespace velkar {

/// Starts the program: builds the application, runs its event loop and returns the exit status.
int run(int argc, char** argv);

}
