#pragma once
// Starting the automation engine. The application's main routine calls
// `automation_start` once, on the thread that becomes the UI thread, after it
// has built its window configuration and before the back end runs:
//
//   int main() { ...; dodi_vedavi_engine::automation_start(); ...; run_xaml_window(...); }
//
// What it reads from the environment, once:
// - `ZEZI_RECORD` (set, not empty): record the user's actions to that file;
// - `ZEZI_LOG_ACTIONS` exactly "1": print every observed action on standard output;
// - `DODIVEDAVI_PORT` (decimal, optional "+", at most 65535) and `DODIVEDAVI_TOKEN`
//   (not empty): serve automation requests on 127.0.0.1 from a thread of its own.
// Without them nothing is started and nothing is logged; an empty token starts no
// server (an empty shared secret would let any local process drive the program)
// and says so once.

namespace dodi_vedavi_engine {

void automation_start();

}  // namespace dodi_vedavi_engine
