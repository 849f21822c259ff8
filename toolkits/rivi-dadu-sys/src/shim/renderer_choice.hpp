#pragma once
// Which of GTK's renderers draws the windows. GTK picks its OpenGL renderer
// wherever a GL context can be made, even when that GL is Mesa's software
// rasteriser (no graphics card, a virtual display), where the first showing of a
// page costs hundreds of milliseconds that the cairo renderer does in tens. So
// when the person has chosen no renderer (GSK_RENDERER unset) and the GL is drawn
// in software, or there is none, the host chooses cairo; a hardware GL or a
// person's choice is left to GTK.

#include <string_view>

namespace rivi_dadu_sys {

// Whether a GL_RENDERER string names a software rasteriser (llvmpipe, softpipe,
// swrast, SWR, "Software Rasterizer").
bool software_gl_renderer(std::string_view renderer);

// Initialises GTK on first use and chooses the renderer before any window exists;
// false when no display could be opened. UI thread.
bool host_gtk_init();

}  // namespace rivi_dadu_sys
