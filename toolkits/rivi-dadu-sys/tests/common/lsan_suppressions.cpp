// Linked into the host's and the web view's test programs.
// GTK, GLib, fontconfig, the X libraries and the web engine keep caches for the life of the
// process; leaks reported inside them are theirs (OpenSSL: the per-thread state of the
// HTTP service's transfer threads). Our own code is still checked.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libgtk-4\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
           "leak:libpango\nleak:libharfbuzz\nleak:libcairo\nleak:libpixman\nleak:libX11\nleak:libEGL\n"
           "leak:libGLX\nleak:libepoxy\nleak:libgdk_pixbuf\nleak:libdconf\nleak:libgraphene\nleak:libxkbcommon\n"
           "leak:libjavascriptcoregtk\nleak:libwebkitgtk\nleak:libsoup\nleak:libcrypto\n";
}
