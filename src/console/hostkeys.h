// The function keys of the terminal oxel-cli runs in, as the escape
// sequences that terminal sends for them.
#pragma once

#include <cstddef>

#include "console/keyboard.h"

struct HostKey {
    int fkey = 0;       // 1..12, 0 when the bytes do not begin with a function key
    size_t length = 0;  // bytes the key took
    // Shift+PgUp/PgDn/Home/End (ESC [ 5;2~, 6;2~, 1;2H, 1;2F): the key's
    // CK_PRIOR/CK_NEXT/CK_HOME/CK_END, 0 otherwise (fkey is then 0).
    int shiftedPage = 0;
};

// Looks at the start of data: F1-F4 as ESC O P..S (xterm) or ESC [ [ A..E
// (Linux console, F1-F5), F5-F12 as ESC [ 15~ .. 24~ (modifier forms such
// as ESC [ 15;2~ and ESC [ 1;2P included). A sequence cut short is no key.
HostKey ScanHostKey(const char* data, size_t len);

// The bytes of the one key at the start of data (len > 0): an escape
// sequence (ESC [ parameters and final byte, ESC O and one byte) is one key,
// as far as data holds it; anything else is one byte. Between 1 and len.
size_t HostKeyLength(const char* data, size_t len);
