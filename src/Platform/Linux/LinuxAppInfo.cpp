/*
 * Joins kernel name and release from uname(), as in "Linux 6.1.0", or gives "unknown".
 */
#include "Platform/Linux/LinuxAppInfo.h"

#include <sys/utsname.h>

namespace wistrel {

std::string LinuxAppInfo::osVersion() const {
    utsname info{};
    if (uname(&info) != 0) return "unknown";
    return std::string(info.sysname) + " " + info.release;
}

}  // namespace wistrel
