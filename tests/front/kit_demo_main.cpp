/*
 * Builds a demo screen with the text kit on the given machine: it fills the screen with a shade
 * character, sets the colours and a status line, then loops on a wrapping three-item menu until
 * Esc or Exit. Choosing Save opens a two-field form that runs until F10 or Esc, after which the
 * name buffer is written on row 23. The last positive choice is printed and returned as the exit
 * status.
 */
#include "tests/front/kit_demo.h"

#include "platform/platform.h"
#include "textkit/kit.h"

namespace qiv::front::test {

using namespace textkit;

int kit_demo_main(Machine& machine, int, char**) {
    platform::Platform p(machine);
    Kit k(p);
    menu_init(k, 6);
    form_init(k, 1);
    set_fill_char(k, 0xB1);
    fill_rect(k, 0, 0, 79, 24);
    set_screen_colours(k, 1, 7);
    set_fill_char(k, ' ');
    set_frame_colours(k, 3, 9);
    set_hotkey_colours(k, 0, 14);
    set_bar_colours(k, 7, 0);
    put_text(k, 0, 24, "Press [ESC] Quit.         ", 7, 9);
    option_on(k, opt::shadow);
    set_item_gaps(k, 1, 0);

    int menu = menu_create(k, " ^Open \\ ^Save \\ E^xit \\", 1);
    int chosen = 0;
    for (;;) {
        int r = menu_run(k, menu, 30, 6, 1, 3, "Demo", "Enter selects", nullptr, mode_wrap);
        if (r == key::esc) break;
        if (r > 0) chosen = r;
        if (r == 3) break;
        if (r == 2) {
            char name[] = "qiv     ";
            char count[] = "10   ";
            int f = form_create(k);
            form_add_field(k, 24, 14, "Name :", name, 0);
            form_add_field(k, 24, 16, "Count:", count, 1);
            const int16_t exits[] = {key::f10, 0};
            int e = 0;
            do e = form_run(k, f, 1, " Save ", "Press F10 when ready", 1, exits);
            while (e != key::esc && e != key::f10);
            form_close(k, f);
            put_text(k, 0, 23, name, 7, 1);
        }
    }
    menu_close(k, menu);
    reset_screen(k);
    platform::dos_printf(p, "chose %d\n", chosen);
    return chosen;
}

}  // namespace qiv::front::test
