// Small documents written to make the programs slow or greedy: each one
// once made a parser, pass or reader do work out of proportion to its size.
// The benchmark converts each at 1x and 10x its scale and reports how the
// time grows. The bytes depend only on the scale.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pathological {

enum class Runner {
    druvo,    // `druvo --mode MODE FILE`
    preview,  // `lumetta-preview FILE -o PAGE`
};

struct Case {
    std::string name;
    Runner runner;
    std::string mode;         // the flavour for druvo; empty for the preview
    std::vector<int> scales;  // {1, 10}, or {1} where size is not what grows
    // Writes the input for a scale into an empty folder; returns its file.
    std::filesystem::path (*write)(int scale, const std::filesystem::path &folder);
};

const std::vector<Case> &cases();

}  // namespace pathological
