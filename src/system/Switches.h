#pragma once
// Command-line switches: an argument counts only when it equals the switch exactly.
#include <cstring>

namespace sv {

inline bool hasSwitch(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

}  // namespace sv
