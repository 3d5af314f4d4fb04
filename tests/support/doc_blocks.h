// The fenced blocks of a documentation page, for the tests that run the
// page's examples: "```KIND NAME" opens a block, "```" closes it.
#pragma once

#include <string>
#include <vector>

struct DocBlock {
    std::string kind, name, text;
};

std::vector<DocBlock> FencedBlocks(const std::string& path);
