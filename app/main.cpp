// The reader's process entry: the application over the native back end and the
// GTK host. It takes no arguments; its exit status is start-up's.
#include <glib.h>

#include "rivi_dadu/backend.hpp"
#include "vozidero_views/start.hpp"

int main()
{
    // The name and class the desktop groups and names the windows by (WM_CLASS
    // on X11), set before the toolkit starts.
    g_set_prgname("vozidero");
    g_set_application_name("Vozidero");
    return vozidero_views::app_main(rivi_dadu::xaml_backend_new());
}
