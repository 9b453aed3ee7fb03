#pragma once

// The whole update run in the installation directory, which is the current directory: closes the
// checker and the manager, updates the components that the manifest offers newer, empties the
// update folder and restarts the manager. Returns the program's exit code, 0 or -1.
int runUpdate();
