#include "vozidero_e2e/x_display.hpp"

#include <cstddef>
#include <optional>

#include <cairo.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vozidero_e2e {

struct XDisplay::Connection {
    Display* display = nullptr;
    ~Connection()
    {
        if (display) XCloseDisplay(display);
    }
};

namespace {

// Xlib's default error handler ends the process; a window that went away between
// listing and asking only makes that request fail.
int ignore_errors(Display*, XErrorEvent*) noexcept { return 0; }

std::optional<std::uint64_t> cardinal_property(Display* display, Window window, Atom name)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::uint64_t> value;
    if (XGetWindowProperty(display, window, name, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && format == 32 && items == 1)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return value;
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) noexcept
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The position of the lowest set bit of a colour mask and its width, to read an
// 8-bit channel out of a pixel.
std::uint32_t channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const unsigned long bits = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<std::uint32_t>(bits == 0xff ? value : value * 0xff / bits);
}

}  // namespace

std::expected<XDisplay, std::string> XDisplay::open()
{
    XSetErrorHandler(ignore_errors);
    auto connection = std::make_shared<Connection>();
    connection->display = XOpenDisplay(nullptr);
    if (!connection->display) return std::unexpected(std::string("cannot open the X display named by DISPLAY"));
    return XDisplay(std::move(connection));
}

std::vector<XWindowId> XDisplay::windows_of(pid_t pid)
{
    Display* display = m_connection->display;
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    std::vector<XWindowId> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (cardinal_property(display, children[i], pid_atom) == static_cast<std::uint64_t>(pid))
            found.push_back(children[i]);
    }
    if (children) XFree(children);
    return found;
}

std::expected<std::string, std::string> XDisplay::capture_png(XWindowId window)
{
    Display* display = m_connection->display;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width <= 0 || attributes.height <= 0)
        return std::unexpected(std::string("the window is gone"));
    XImage* image =
        XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return std::unexpected(std::string("the window is not viewable"));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image->width, image->height);
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image->height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            row[x] = channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8 |
                     channel(pixel, image->blue_mask);
        }
    }
    XDestroyImage(image);
    cairo_surface_mark_dirty(surface);
    std::string png;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_bytes, &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string(cairo_status_to_string(status)));
    return png;
}

bool XDisplay::request_close(XWindowId window)
{
    Display* display = m_connection->display;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom* supported = nullptr;
    int count = 0;
    bool takes_part = false;
    if (XGetWMProtocols(display, window, &supported, &count)) {
        for (int i = 0; i < count; ++i) takes_part = takes_part || supported[i] == delete_window;
        XFree(supported);
    }
    if (!takes_part) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XFlush(display);
    return sent;
}

}  // namespace vozidero_e2e
