#include "support/file_locks.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrune::testing {

namespace {

// The locks on the file with inode `inode` that are blocked requests, or held ones. A held lock
// is a line "N: TYPE ... pid MAJOR:MINOR:INODE start end", a blocked request has "->" after "N:".
int count_locks(ino_t inode, bool blocked) {
    const std::string wanted = std::to_string(inode);
    std::ifstream locks("/proc/locks");
    std::string line;
    int count = 0;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string field;
        fields >> field; // the lock's number
        if (!(fields >> field) || (field == "->") != blocked) {
            continue;
        }
        while (fields >> field) {
            if (std::count(field.begin(), field.end(), ':') == 2 && field.substr(field.rfind(':') + 1) == wanted) {
                ++count;
                break;
            }
        }
    }
    return count;
}

} // namespace

int lock_waiters(ino_t inode) { return count_locks(inode, true); }

int lock_holders(ino_t inode) { return count_locks(inode, false); }

} // namespace kestrune::testing
