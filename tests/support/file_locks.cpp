#include "support/file_locks.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrune::testing {

int lock_waiters(ino_t inode) {
    // A blocked request is a line "N: -> TYPE ... pid MAJOR:MINOR:INODE start end".
    const std::string wanted = std::to_string(inode);
    std::ifstream locks("/proc/locks");
    std::string line;
    int waiters = 0;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string field;
        fields >> field; // the lock's number
        if (!(fields >> field) || field != "->") {
            continue;
        }
        while (fields >> field) {
            if (std::count(field.begin(), field.end(), ':') == 2 && field.substr(field.rfind(':') + 1) == wanted) {
                ++waiters;
                break;
            }
        }
    }
    return waiters;
}

} // namespace kestrune::testing
