/*
 * Asks the X server over a connection opened and closed within the call, so the titles are those
 * the server holds at that moment, not the toolkit's own record; they come in stacking order,
 * bottom window first, and untitled windows add nothing.
 */
#include "top_level_titles.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

std::vector<std::string> top_level_titles()
{
    std::vector<std::string> titles;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return titles;
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // The length counts 32-bit units, so 1024 reads at most 4096 bytes. A window lacking
            // the property still gives Success, with null data, and falls to WM_NAME.
            if (XGetWindowProperty(display, children[i], net_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                                   &data) == Success &&
                data) {
                titles.emplace_back(reinterpret_cast<const char*>(data), items);
                XFree(data);
                continue;
            }
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name) {
                titles.emplace_back(name);
                XFree(name);
            }
        }
        // Null when the root has no children.
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return titles;
}

