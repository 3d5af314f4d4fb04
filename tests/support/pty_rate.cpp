// Apart from pty_board.cpp: the kernel's termios2 cannot share a file with
// the C library's termios.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "pty_board.h"

unsigned PtyBoard::LineRate() const {
    struct termios2 t {};
    return ioctl(master, TCGETS2, &t) == 0 ? t.c_ospeed : 0;
}

unsigned PtyBoard::LineCflag() const {
    struct termios2 t {};
    return ioctl(master, TCGETS2, &t) == 0 ? t.c_cflag : 0;
}

int PtyBoard::SetLineRate(unsigned rate) const {
    struct termios2 t {};
    if (ioctl(master, TCGETS2, &t) != 0) return 0;
    t.c_cflag = (t.c_cflag & ~CBAUD) | BOTHER;
    t.c_ispeed = t.c_ospeed = rate;
    return ioctl(master, TCSETS2, &t) == 0;
}
