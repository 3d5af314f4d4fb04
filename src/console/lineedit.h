// The one-line editor of oxel-cli's prompts (a file to send, a script, a
// baud rate): edited as a shell line is, with earlier answers to recall and
// path completion. Plain functions over the line's state; the caller draws.
#pragma once

#include <string>
#include <vector>

struct LineEdit {
    std::string text;
    size_t cursor = 0;
    std::vector<std::string>* history = nullptr;   // earlier answers, oldest first
    size_t recall = 0;                             // history entry shown; history size: the typed line
    std::string typed;                             // the typed line while older ones are shown
    std::string esc;                               // an escape sequence coming in
};

enum class LineKey {
    Edited,      // redraw
    Done,        // Enter: the answer is text (added to the history)
    Cancelled,   // Ctrl-], Ctrl-C or a lone Escape
    Complete,    // Tab: the caller completes (LineEditComplete) and redraws
    Pending,     // part of an escape sequence
};

// Starts a prompt with text as the answer offered.
void LineEditStart(LineEdit& e, const std::string& text, std::vector<std::string>* history);
// One byte typed.
LineKey LineEditKey(LineEdit& e, char ch);
// At the end of what the terminal sent: an Escape with nothing after it is
// the Escape key itself (it cancels).
bool LineEditLoneEscape(const LineEdit& e);
// Tab: completes the word before the cursor as a path. Returns the choices
// when there is more than one (the line then holds their common start).
std::vector<std::string> LineEditComplete(LineEdit& e);
// The bytes that redraw the line in place: prompt, text, cursor.
std::string LineEditRender(const LineEdit& e, const std::string& prompt);
