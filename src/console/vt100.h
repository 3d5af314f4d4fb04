// The VT100 emulator: a byte-at-a-time state machine between the received-
// data path and the screen buffer. Plain text goes to the plain writer; the
// two queries it answers are replied to through the backend.
#pragma once

#include <cstddef>

enum Vt100StateId {
    VTSTATE_NULL = 0,
    VTSTATE_ESCAPE,
    VTSTATE_OBRACKET,
    VTSTATE_COUNTROW,
    VTSTATE_COLUMN,
    VTSTATE_NONSTANDARDFONT,
    VTSTATE_NEWMODE,
    VTSTATE_CBRACKET,
    VTSTATE_XSEMI,
    VTSTATE_XSTRING,
    VTSTATE_VALIGN,
};

class Screen;

// The emulator's state between blocks, kept across blocks and connections.
struct Vt100Parse {
    static constexpr int kArgSize = 48;
    int state = VTSTATE_NULL;
    char arg[kArgSize + 1] = {};
    int argIndex = 0;
    int rowArg = 0;
    char charset = 0;
    bool oneBased = true;
    int anchor = -1;
    int savedRow = 0, savedCol = 0;
    bool discarding = false;   // the rest of an overflowed sequence is dropped
};

// One emulator drawing on one screen. The program has one (ConsoleVt100());
// a test makes a fresh one on its own screen.
class Vt100 {
public:
    explicit Vt100(Screen& screen) : screen_(&screen) {}
    // Parses a block onto the screen; Vt100Feed decides whether it is parsed.
    void Feed(const char* data, size_t len);
    int State() const { return parse_.state; }

private:
    Screen* screen_;
    Vt100Parse parse_;
};

// The emulator the received data goes through: the program's own unless a
// test put a fresh one in place (nullptr puts it back).
Vt100& ConsoleVt100();
void ConsoleUseVt100(Vt100* vt);

// Feeds bytes for display. With VT100_EMULATION off, or while the main
// window's menu is open, the block goes to the plain writer unchanged.
void Vt100Feed(const char* data, size_t len);
// The front end tells whether the main window's menu is open.
void Vt100SetMenuOpen(bool open);
int Vt100State();
const char* Vt100StateName(int state);
