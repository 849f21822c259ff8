#pragma once
// The program's start-up: the window configuration and catalogue, the claim of
// the library (one program per library), the automation engine, the logger and
// the hooks that connect the reactive runtime to the host's loop, the main window
// through the native back end, and the launch that builds the tree and mounts the
// root view in it. Everything runs on the process's first thread, which becomes
// the UI thread.
//
//   int main() { return vozidero_views::app_main(std::make_unique<rivi_dadu::XamlBackend>(registry)); }

#include <memory>

#include "zezi_core/backend.hpp"
#include "zezi_core/types.hpp"

namespace vozidero_views {

// Runs the program with `backend` realising the tree in the main window: answers
// 0 once the main window's loop has ended, or a failure status when the main
// window could not be made (without a display the host says so on standard error).
// The library is claimed first: when another program holds it, that program is
// asked for a new window and 0 is answered at once; when it does not answer, a
// notice says so and 1 is answered once it is closed. The program that holds the
// library answers later starts from when it has launched until it ends.
int app_main(std::unique_ptr<zezi::Backend> backend);

// Installs the tree over `backend` with `root_view` as the main window's root at
// the given size, registers the main window, mounts the root view under the
// window's owner, lays it out, announces `DidLaunch`, then posts the start
// route and starts the autodrive script (`ZEZI_AUTODRIVE`).
void launch_app(std::unique_ptr<zezi::Backend> backend, zezi::XamlHandle root_view, double width, double height);

}  // namespace vozidero_views
