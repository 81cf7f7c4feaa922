/*
 * Counts requests to show the settings and opens no window.
 */
#pragma once

#include "App/SettingsWindow.h"

namespace wistrel::test {

class FakeSettingsWindow : public SettingsWindow {
public:
    void showSettings() override { ++shown; }
    int shown = 0;
};

}  // namespace wistrel::test
