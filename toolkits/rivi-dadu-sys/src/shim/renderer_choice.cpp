/*
 * Settles once per process which renderer GTK will use, by way of the GSK_RENDERER environment
 * variable. The first call that finds GTK initialised makes a throwaway GL context, reads its
 * renderer string and matches it against known software rasterisers. A match, or no string at all,
 * sets the variable to cairo; a value already present ends the choice before any context is made.
 */
#include "shim/renderer_choice.hpp"

#include <array>
#include <string>

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include "zezi_base/log.hpp"

namespace rivi_dadu_sys {
namespace {

// The GL_RENDERER of a context made the way GTK makes its own, or empty when none
// can be made or made current.
std::string probe_gl_renderer()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GError* error = nullptr;
    GdkGLContext* context = gdk_display_create_gl_context(display, &error);
    std::string renderer;
    if (context && gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        // The string is copied while the context is still current. A null answer leaves it empty,
        // which the caller treats like having no OpenGL.
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = name;
        gdk_gl_context_clear_current();
    }
    if (error) {
        ZEZI_INFO("rivi_dadu_sys", "no OpenGL context: {}", error->message);
        g_error_free(error);
    }
    g_clear_object(&context);
    return renderer;
}

// GSK reads GSK_RENDERER once, when it makes its first renderer: this runs before
// any surface is realised.
void choose_renderer()
{
    if (const char* chosen = g_getenv("GSK_RENDERER")) {
        ZEZI_INFO("rivi_dadu_sys", "renderer: as GSK_RENDERER={} chooses", chosen);
        return;
    }
    const std::string gl = probe_gl_renderer();
    if (gl.empty()) {
        g_setenv("GSK_RENDERER", "cairo", TRUE);
        ZEZI_INFO("rivi_dadu_sys", "renderer: cairo, no OpenGL context could be made");
    } else if (software_gl_renderer(gl)) {
        g_setenv("GSK_RENDERER", "cairo", TRUE);
        ZEZI_INFO("rivi_dadu_sys", "renderer: cairo, OpenGL is drawn in software ({})", gl);
    } else {
        ZEZI_INFO("rivi_dadu_sys", "renderer: the toolkit's choice, OpenGL on {}", gl);
    }
}

}  // namespace

bool software_gl_renderer(std::string_view renderer)
{
    static constexpr std::array<std::string_view, 5> software{"llvmpipe", "softpipe", "swrast", "SWR",
                                                             "Software Rasterizer"};
    // A case-sensitive substring match, because drivers put more around the name: "llvmpipe (LLVM
    // 15, 256 bits)" still matches.
    for (std::string_view name : software)
        if (renderer.find(name) != std::string_view::npos) return true;
    return false;
}

bool host_gtk_init()
{
    static bool chosen = false;
    if (!gtk_is_initialized() && !gtk_init_check()) return false;
    // Set only after initialisation succeeds, so a call that found no display can be repeated and
    // will still choose.
    if (!chosen) {
        chosen = true;
        choose_renderer();
    }
    return true;
}

}  // namespace rivi_dadu_sys
