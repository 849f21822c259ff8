#pragma once
// Seams for the host's own tests: what a test cannot drive through GTK (the
// clock of animations, the desktop's file chooser and URI launcher).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shim/text_formats.hpp"

namespace rivi_dadu_sys::testing {

// Replaces the frame clock as the animations' time source (microseconds); null restores it.
void set_animation_clock(std::int64_t (*now_us)());

// A file chooser request; `complete` may be called from any thread, once, with
// the chosen path or "" for a cancelled pick.
struct FilePick {
    bool save = false;
    std::vector<std::string> open_patterns;
    std::vector<FileFilterChoice> save_choices;
    std::string default_name;
    std::function<void(std::string path)> complete;
};
// Replaces the desktop's file chooser; null restores it.
void set_file_chooser(std::function<void(FilePick)> chooser);
// Replaces the desktop's URI launcher; null restores it.
void set_uri_launcher(std::function<void(const std::string& uri)> launcher);

}  // namespace rivi_dadu_sys::testing
