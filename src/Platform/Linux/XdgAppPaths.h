#pragma once

#include "Platform/AppPaths.h"

namespace wistrel {

// $XDG_DATA_HOME/Wistrel, with XDG_DATA_HOME defaulting to ~/.local/share.
class XdgAppPaths : public AppPaths {
public:
    XdgAppPaths();
    std::filesystem::path applicationSupportDir() const override { return dir_; }

private:
    std::filesystem::path dir_;
};

}  // namespace wistrel
