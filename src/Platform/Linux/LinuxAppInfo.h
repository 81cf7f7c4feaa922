/*
 * Application information whose system version comes from the running kernel.
 */
#pragma once

#include "Platform/AppInfo.h"

namespace wistrel {

class LinuxAppInfo : public AppInfo {
public:
    std::string osVersion() const override;
};

}  // namespace wistrel
