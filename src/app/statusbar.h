// The main window's status bar: five fields, their texts and their edges.
#pragma once

#include <array>
#include <string>

constexpr int kStatusFields = 5;

// Sources of the counters shown in fields 1 and 4. Each row defaults to
// "not running"; the server and transfer modules set their row when built.
struct StatusSources {
    bool (*telnetEnabled)();
    int (*telnetClients)();
    // Packet or byte counts of a running transfer, -1 while idle.
    long (*xmodemPkts)();
    long (*tftpPkts)();
    long (*fsendBytes)();
    long (*avrPages)();
    // Visible console rows and columns (LINES, COLS).
    int (*lines)();
    int (*cols)();
    // The running XMODEM-family transfer is a YMODEM one: field 4 names it so.
    bool (*ymodem)();
};
StatusSources& StatusSourcesRef();
void StatusSourcesReset();

// The text of one field (0-4).
std::string StatusFieldText(int field);
std::array<std::string, kStatusFields> StatusTexts();
// Right edges of the five fields for a client width: 7/30, 13/30, 19/30,
// 24/30 and 30/30 of it.
std::array<int, kStatusFields> StatusFieldEdges(int clientWidth);
// Right edges sized to the texts: each field gets the width its text needs
// (need[i], padding included) and what is left is shared in the 7/6/6/5/6
// thirtieths above; when the texts need more than the width, each field gets
// a share in proportion to its need. The last edge is the width.
std::array<int, kStatusFields> StatusFieldEdgesFitted(const std::array<int, kStatusFields>& need, int width);

// Where each field goes when the texts may need two rows: one row while they
// fit the width, else the split into two rows that fits best (fields 0..k-1
// above, k..4 below), each row laid out as StatusFieldEdgesFitted does.
struct StatusFieldPlace {
    int row, left, right;
};
struct StatusFieldsLayout {
    int rows;
    std::array<StatusFieldPlace, kStatusFields> place;
};
// twoRows: split even when one row would do (the row count was decided for
// the window's width, which the fields' own width follows only later).
StatusFieldsLayout StatusFieldLayout(const std::array<int, kStatusFields>& need, int width, bool twoRows = false);
