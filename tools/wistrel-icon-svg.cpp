// Writes the application icon (the idle waveform shape) as SVG to stdout.
#include <iostream>

#include "Views/WaveformCursorIcon.h"

int main() {
    std::cout << wistrel::WaveformCursorIcon::svg(false, "#2e3440", 24);
    return std::cout ? 0 : 1;
}
