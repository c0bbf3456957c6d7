/* A DLL whose code holds the absolute address of its table: it returns the right number only
 * where the loader applied its base relocations. */
static const unsigned table[4] = {11, 22, 33, 44};

unsigned __stdcall Pick(void) {
    const unsigned* volatile at = table;
    return at[2];
}
