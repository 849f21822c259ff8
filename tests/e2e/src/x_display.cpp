/*
 * Looks at and drives an X display through Xlib: it finds windows by process, reads their
 * properties and pixels, and sends pointer and key events through XTest. The methods share one
 * connection, closed when the last copy of the object goes, and keep no other state, so each call
 * asks the server afresh. A window may vanish between two calls; errors are therefore ignored
 * process-wide, and the methods go by return values. Input is given in window coordinates, turned
 * into root coordinates by `move`, and ends in a sync, so that the server has handled it before
 * the call returns.
 */
#include "vozidero_e2e/x_display.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <cairo.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vozidero_e2e {

// Held through a shared pointer, so copies of an `XDisplay` use the same connection. The pointer
// is null when opening failed, and closing is skipped then.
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

// Reads one 32-bit value; a property that is missing, of another type or of another format gives
// none. Xlib hands 32-bit items over as unsigned longs, 8 bytes each on 64-bit Linux, so the data
// must be read through that type.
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

// Cairo calls this for each piece of the PNG in order; `closure` is the string that collects them.
// It must not throw, as the caller is C code.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) noexcept
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The position of the lowest set bit of a colour mask and its width, to read an
// 8-bit channel out of a pixel.
std::uint32_t channel(unsigned long pixel, unsigned long mask)
{
    // Without this the search for the lowest set bit would never end.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const unsigned long bits = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    // Scales other widths to 0..255. A 5-bit channel with the mask 0xf800 has a shift of 11 and
    // `bits` of 31, so the value 31 becomes 255 and 16 becomes 131.
    return static_cast<std::uint32_t>(bits == 0xff ? value : value * 0xff / bits);
}

// The key that gives `symbol` and whether Shift is needed for it; no key for a
// symbol the keyboard map lacks.
struct KeyStroke {
    // Zero is no real key, as X keycodes start at 8.
    KeyCode code = 0;
    bool shift = false;
};

// A symbol that is not what the key gives unshifted in the first layout group is taken to need
// Shift: "A" sits on the key whose plain symbol is "a", so Shift is set.
std::optional<KeyStroke> key_for(Display* display, KeySym symbol)
{
    const KeyCode code = XKeysymToKeycode(display, symbol);
    if (code == 0) return std::nullopt;
    return KeyStroke{code, XkbKeycodeToKeysym(display, code, 0, 0) != symbol};
}

// Single characters skip the name lookup, because Xlib knows "/" only by its name "slash". Names
// such as "Escape" or "slash" go through it.
KeySym symbol_of(const std::string& name)
{
    // Printable ASCII characters are their own keysyms.
    if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7f) return static_cast<KeySym>(name[0]);
    if (name == " ") return XK_space;
    return XStringToKeysym(name.c_str());
}

}  // namespace

std::expected<XDisplay, std::string> XDisplay::open()
{
    // The handler belongs to the whole process, not to one connection, and is set before the first
    // request can fail.
    XSetErrorHandler(ignore_errors);
    auto connection = std::make_shared<Connection>();
    connection->display = XOpenDisplay(nullptr);
    if (!connection->display) return std::unexpected(std::string("cannot open the X display named by DISPLAY"));
    return XDisplay(std::move(connection));
}

namespace {

// The viewable windows of the process among `parent`'s children, in stacking
// order; a child that is no window of the process may be a window manager's
// frame, which holds a client window a level or two down.
void viewable_windows_of(Display* display, Window parent, Atom pid_atom, pid_t pid, int depth,
                         std::vector<XWindowId>& found)
{
    // The server lists children bottom first, so collecting them in that order gives the stacking
    // order the callers expect.
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // Viewable means that the window and all its ancestors are mapped, so a window inside a
        // hidden frame is left out.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        // A match ends the descent, so windows inside a matching one are not listed as well. A
        // window without the property compares unequal to any pid and is searched as a possible
        // frame, unless it is override-redirect.
        if (cardinal_property(display, children[i], pid_atom) == static_cast<std::uint64_t>(pid))
            found.push_back(children[i]);
        else if (depth > 0 && !attributes.override_redirect)
            viewable_windows_of(display, children[i], pid_atom, pid, depth - 1, found);
    }
    if (children) XFree(children);
}

}  // namespace

std::vector<XWindowId> XDisplay::windows_of(pid_t pid)
{
    Display* display = m_connection->display;
    std::vector<XWindowId> found;
    // A depth of 2 reaches the root's children and two levels below them: a frame, a container in
    // it and the client window inside that.
    viewable_windows_of(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WM_PID", False), pid, 2, found);
    return found;
}

// Asks for at most 64 states. An atom whose name cannot be fetched is left out, and a window that
// is gone gives an empty list.
std::vector<std::string> XDisplay::window_state(XWindowId window)
{
    Display* display = m_connection->display;
    std::vector<std::string> names;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                           &format, &items, &after, &data) == Success &&
        data && format == 32)
        for (unsigned long i = 0; i < items; ++i)
            if (char* name = XGetAtomName(display, reinterpret_cast<Atom*>(data)[i])) {
                names.emplace_back(name);
                XFree(name);
            }
    if (data) XFree(data);
    return names;
}

// False also when the window is gone. The list of children is not needed, but Xlib allocates it
// and it must be freed.
bool XDisplay::framed(XWindowId window)
{
    Display* display = m_connection->display;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    return parent != root;
}

bool XDisplay::window_manager_running()
{
    Display* display = m_connection->display;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto window_of = [&](Window on) -> std::optional<Window> {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<Window> found;
        if (XGetWindowProperty(display, on, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
                Success &&
            data && format == 32 && items == 1)
            found = *reinterpret_cast<Window*>(data);
        if (data) XFree(data);
        return found;
    };
    // A manager that has gone may leave the root's property behind; its window goes with it.
    const auto child = window_of(DefaultRootWindow(display));
    // Both links must hold: the root names a window, and that window names itself. For a stale
    // property the second request fails and gives none, which is unequal to `child`.
    return child && window_of(*child) == child;
}

// Looks only at direct children of the root and does not ask for the owner, so another program's
// popup counts too.
std::size_t XDisplay::popups_shown()
{
    Display* display = m_connection->display;
    std::size_t shown = 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            attributes.override_redirect)
            ++shown;
    }
    if (children) XFree(children);
    return shown;
}

std::optional<std::pair<int, int>> XDisplay::popup_corner(XWindowId window)
{
    Display* display = m_connection->display;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return std::nullopt;
    std::optional<std::pair<int, int>> corner;
    // Children come bottom first.
    for (unsigned int i = count; i-- > 0 && !corner;) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
            !attributes.override_redirect)
            continue;
        int x = 0, y = 0;
        Window child = 0;
        // A popup at (300, 200) on the screen and a window at (100, 50) give (200, 150). The call
        // fails when the window is gone, and the result stays empty.
        if (XTranslateCoordinates(display, children[i], window, 0, 0, &x, &y, &child)) corner.emplace(x, y);
    }
    if (children) XFree(children);
    return corner;
}

// The position among the attributes is relative to the parent, which may be a frame, so the origin
// is translated to the root instead. Only the size is taken from the attributes.
std::optional<ScreenArea> XDisplay::area_on_screen(XWindowId window)
{
    Display* display = m_connection->display;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return std::nullopt;
    return ScreenArea{x, y, attributes.width, attributes.height};
}

ScreenArea XDisplay::screen()
{
    Display* display = m_connection->display;
    XWindowAttributes root{};
    XGetWindowAttributes(display, DefaultRootWindow(display), &root);
    return ScreenArea{0, 0, root.width, root.height};
}

std::expected<Picture, std::string> XDisplay::capture(XWindowId window)
{
    Display* display = m_connection->display;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width <= 0 || attributes.height <= 0)
        return std::unexpected(std::string("the window is gone"));
    // Read from the screen over the window's area, so that what shows above it
    // (its menus and popovers, which are windows of their own) is in the picture.
    const Window root = DefaultRootWindow(display);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    XWindowAttributes screen{};
    XGetWindowAttributes(display, root, &screen);
    // The part outside the screen is cut off, because the server refuses a rectangle that reaches
    // past the root. A window 100 wide at x = -20 gives left 0 and right 80. The picture is then
    // 80 wide, and its first column is the window's column 20.
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + attributes.width, screen.width), bottom = std::min(y + attributes.height, screen.height);
    if (right <= left || bottom <= top) return std::unexpected(std::string("the window is off the screen"));
    XImage* image = XGetImage(display, root, left, top, static_cast<unsigned>(right - left),
                              static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (!image) return std::unexpected(std::string("the window is not viewable"));
    Picture picture{image->width, image->height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height));
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            // `XGetPixel` deals with the image's byte order and pixel size, so only the colour
            // masks are left to apply.
            const unsigned long pixel = XGetPixel(image, x, y);
            picture.pixels.push_back(channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8 |
                                     channel(pixel, image->blue_mask));
        }
    // Frees the pixel data along with the image, so nothing may read from it afterwards.
    XDestroyImage(image);
    return picture;
}

std::expected<std::string, std::string> XDisplay::capture_png(XWindowId window)
{
    const auto picture = capture(window);
    if (!picture) return std::unexpected(picture.error());
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture->width, picture->height);
    // Cairo asks for a flush before its pixels are touched directly and for
    // `cairo_surface_mark_dirty` after they have been changed.
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < picture->height; ++y) {
        // Rows start `stride` bytes apart, which may be more than four bytes a pixel, so each
        // row's address is worked out from it.
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
        // An RGB24 pixel is a 32-bit word with red, green and blue in its low 24 bits, the same
        // layout as in `Picture`, so the values are copied unchanged.
        for (int x = 0; x < picture->width; ++x) row[x] = picture->at(x, y);
    }
    cairo_surface_mark_dirty(surface);
    std::string png;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_bytes, &png);
    // Destroyed before the status is looked at, so that the failing path frees it too.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string(cairo_status_to_string(status)));
    return png;
}

std::optional<std::pair<std::string, std::string>> XDisplay::window_class(XWindowId window)
{
    XClassHint hint{};
    if (!XGetClassHint(m_connection->display, window, &hint)) return std::nullopt;
    // Copied first, since the two strings belong to Xlib's allocation and are freed right after. A
    // missing name becomes an empty string.
    std::pair<std::string, std::string> names{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return names;
}

std::optional<std::string> XDisplay::window_title(XWindowId window)
{
    Display* display = m_connection->display;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> title;
    // The length is counted in 32-bit units, so 1024 asks for up to 4096 bytes; a longer title is
    // cut there. With format 8, `items` is the number of bytes.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after,
                           &data) == Success &&
        data && format == 8)
        title.emplace(reinterpret_cast<const char*>(data), items);
    if (data) XFree(data);
    return title;
}

// Only asks: the program decides what to do with the request, and true means that it was sent, not
// that the window has closed. A caller that needs the window gone must wait for that itself.
bool XDisplay::request_close(XWindowId window)
{
    Display* display = m_connection->display;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom* supported = nullptr;
    int count = 0;
    bool takes_part = false;
    if (XGetWMProtocols(display, window, &supported, &count)) {
        // A window that does not list the protocol would not expect the message, so nothing is
        // sent to it.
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
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client has selected.
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    // Pushes the request out of Xlib's buffer now; otherwise it could sit there until a later
    // call.
    XFlush(display);
    return sent;
}

}  // namespace vozidero_e2e

namespace vozidero_e2e {

bool XDisplay::has_input()
{
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(m_connection->display, &event, &error, &major, &minor) != 0;
}

// Checks every 20 ms and asks at most every 500 ms. The check comes first, so a window that
// already has the focus is left alone, and a limit of zero just reports the present state.
bool XDisplay::focus(XWindowId window, std::chrono::milliseconds limit)
{
    Display* display = m_connection->display;
    const Window root = DefaultRootWindow(display);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The clock's zero point lies far enough back that the first pass asks at once.
    auto asked = std::chrono::steady_clock::time_point{};
    for (;;) {
        if (has_focus(window)) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        if (now - asked >= std::chrono::milliseconds(500)) {
            asked = now;
            // A window manager moves the focus on this request (as from a pager,
            // which it does not hold back); without one, the focus is set here.
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = active;
            event.xclient.format = 32;
            // 2 marks the request as coming from a pager, acting directly for the user; 1 would
            // mark an ordinary application.
            event.xclient.data.l[0] = 2;
            event.xclient.data.l[1] = CurrentTime;
            // Sent to the root with the two masks a window manager listens for there, as the
            // desktop conventions require for such requests.
            XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
            XRaiseWindow(display, window);
            // The server refuses this while the window is not yet viewable. The error is ignored,
            // and a later round asks again.
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            // Waits until the server has handled the requests, so that the next check does not
            // look at the state before them.
            XSync(display, False);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Climbs from the focused window towards the root, because a toolkit may put the focus on a child
// of its top-level window. A window that vanishes on the way gives false.
bool XDisplay::has_focus(XWindowId window)
{
    Display* display = m_connection->display;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window root = DefaultRootWindow(display);
    // `None` and `PointerRoot` are special values, not windows, and have no parent to ask for.
    // Reaching the root means that `window` was not on the path.
    while (focus != None && focus != PointerRoot && focus != root) {
        if (focus == window) return true;
        Window top = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, focus, &top, &parent, &children, &count)) return false;
        if (children) XFree(children);
        focus = parent;
    }
    return false;
}

void XDisplay::let_go()
{
    Display* display = m_connection->display;
    const Window root = DefaultRootWindow(display);
    Window under = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    // The mask has one bit for each held button, from `Button1Mask` upwards: button 3 is that bit
    // shifted by 2. Only buttons that are down are released, so no stray release reaches a
    // program.
    if (XQueryPointer(display, root, &under, &child, &root_x, &root_y, &x, &y, &mask))
        for (unsigned button = 1; button <= 5; ++button)
            if (mask & (Button1Mask << (button - 1))) XTestFakeButtonEvent(display, button, False, CurrentTime);
    // One bit for each of the 256 keycodes, eight to a byte: keycode 38 is bit 6 of byte 4.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (int code = 0; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8)))
            XTestFakeKeyEvent(display, static_cast<unsigned>(code), False, CurrentTime);
    XWindowAttributes screen{};
    XGetWindowAttributes(display, root, &screen);
    // -1 stands for the screen the pointer is on. The last pixel is one less than the size, as
    // coordinates start at 0.
    XTestFakeMotionEvent(display, -1, screen.width - 1, screen.height - 1, CurrentTime);
    XSync(display, False);
}

// XTest takes root coordinates, so the point is translated first. With the window's contents at
// (100, 50), the point (20, 30) becomes (120, 80), also when a frame surrounds it.
void XDisplay::move(XWindowId window, int x, int y)
{
    Display* display = m_connection->display;
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
    XSync(display, False);
}

void XDisplay::click(XWindowId window, int x, int y, unsigned button)
{
    Display* display = m_connection->display;
    // The pointer goes first: a fake button event carries no position and lands wherever the
    // pointer is.
    move(window, x, y);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}

// The button stays down after the call, until `release` or `let_go`.
void XDisplay::press(XWindowId window, int x, int y, unsigned button)
{
    Display* display = m_connection->display;
    move(window, x, y);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XSync(display, False);
}

void XDisplay::release(unsigned button)
{
    Display* display = m_connection->display;
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}

// In the core protocol a wheel notch is a press and release of button 4 or 5. Three notches up,
// -3, are three such pairs of button 4; 0 only moves the pointer.
void XDisplay::wheel(XWindowId window, int x, int y, int notches)
{
    Display* display = m_connection->display;
    move(window, x, y);
    const unsigned button = notches > 0 ? 5 : 4;
    for (int i = 0; i < std::abs(notches); ++i) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
    XSync(display, False);
}

// Works out every key before it presses the first, so an unknown modifier or key returns false
// with nothing left held down.
bool XDisplay::chord(const std::string& keys)
{
    Display* display = m_connection->display;
    std::vector<KeyCode> held;
    bool shift = false;
    std::string rest = keys;
    std::optional<KeyStroke> key;
    for (;;) {
        // The search starts at the second character, so a "+" in front counts as a key: "ctrl++"
        // splits into "ctrl" and "+", and a lone "+" is a key as well.
        const auto plus = rest.find('+', 1);
        const std::string part = rest.substr(0, plus);
        if (plus == std::string::npos) {
            key = key_for(display, symbol_of(part));
            break;
        }
        rest = rest.substr(plus + 1);
        const KeySym modifier = part == "ctrl" ? XK_Control_L : part == "shift" ? XK_Shift_L : part == "alt" ? XK_Alt_L : 0;
        if (modifier == 0) return false;
        shift = shift || modifier == XK_Shift_L;
        held.push_back(XKeysymToKeycode(display, modifier));
    }
    if (!key) return false;
    // Adds Shift when the symbol needs it and the chord does not name it: on a US layout "ctrl+?"
    // holds Ctrl and Shift. With Shift named already, it is not pressed twice.
    if (key->shift && !shift) held.push_back(XKeysymToKeycode(display, XK_Shift_L));
    for (const KeyCode code : held) XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, key->code, True, CurrentTime);
    XTestFakeKeyEvent(display, key->code, False, CurrentTime);
    // Modifiers are released after the key and in reverse order, so they are all still down when
    // the key is pressed and released.
    for (auto code = held.rbegin(); code != held.rend(); ++code) XTestFakeKeyEvent(display, *code, False, CurrentTime);
    XSync(display, False);
    return true;
}

// Each character is a chord of its own, so Shift is pressed and released anew for each one that
// needs it. It stops at the first character without a key, and what came before stays typed.
bool XDisplay::type(const std::string& text)
{
    for (const char c : text)
        if (!chord(std::string(1, c))) return false;
    return true;
}

}  // namespace vozidero_e2e
