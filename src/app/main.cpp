// The reader's process entry: the application over the native back end and the
// GTK host. It takes no arguments; its exit status is start-up's.
#include "rivi_dadu/backend.hpp"
#include "vozidero_views/start.hpp"

int main() { return vozidero_views::app_main(rivi_dadu::xaml_backend_new()); }
