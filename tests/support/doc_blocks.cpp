/*
 * Reads a file line by line, opening a DocBlock at each fence and appending lines to it until the
 * next fence.
 */
#include "doc_blocks.h"

#include <fstream>
#include <sstream>

std::vector<DocBlock> FencedBlocks(const std::string& path) {
    std::ifstream in(path);
    std::vector<DocBlock> blocks;
    std::string line;
    DocBlock* open = nullptr;
    while (std::getline(in, line)) {
        // A fence closes the open block, or otherwise opens a new one. Text outside blocks is
        // dropped, and an unclosed block keeps its text up to the end of the file.
        if (line.rfind("```", 0) == 0) {
            if (open) {
                open = nullptr;
                continue;
            }
            std::istringstream info(line.substr(3));
            DocBlock b;
            // Missing words leave kind or name empty; an unreadable file yields no blocks.
            info >> b.kind >> b.name;
            blocks.push_back(b);
            open = &blocks.back();
            continue;
        }
        if (open) open->text += line + "\n";
    }
    return blocks;
}
