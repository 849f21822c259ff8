/* The flat interface must stay plain C: this file only has to compile as C. */
#include "rivi_dadu_sys/zezi_xaml.h"

int zezi_xaml_header_is_c(void);
int zezi_xaml_header_is_c(void)
{
    ZeziXamlPostFn post = 0;
    (void)post;
    return ZEZI_TOOLBAR_FIELD_COUNT + ZEZI_MENU_FIELD_COUNT;
}
