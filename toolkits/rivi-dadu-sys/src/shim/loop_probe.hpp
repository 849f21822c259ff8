#pragma once
// The UI loop seen from inside the program, for the window benchmark; on only when
// ZEZI_LOOP_PROBE is set. It keeps the longest stretch the loop spent outside its
// poll (one iteration's work, during which the window answers nothing) and keeps
// the main window's frame clock ticking to find the longest gap between two of its
// frames, and the most processor time the UI thread spent in one iteration (which,
// unlike the wall time, holds when other programs load the machine). SIGUSR2 prints
// the three on standard error and starts afresh (not SIGUSR1: the web engine takes
// that one for its collector once an article is shown):
//
//   loop probe: longest task 12.3 ms, longest frame gap 17.0 ms, longest task cpu 11.8 ms

typedef struct _GtkWindow GtkWindow;

namespace rivi_dadu_sys {

// Whether ZEZI_LOOP_PROBE asks for the probe.
bool loop_probe_wanted();
// UI thread: measures the loop (once per process) and the frames of `window`.
void loop_probe_start(GtkWindow* window);

}  // namespace rivi_dadu_sys
