#pragma once

#include <memory>

#include "Platform/KeySynthesizer.h"

namespace wistrel {

class X11Connection;

// Synthetic keys through the XTest extension: they reach the window that has
// the keyboard focus. Held modifiers are read from the server's key map.
class XTestKeySynthesizer : public KeySynthesizer {
public:
    XTestKeySynthesizer();
    ~XTestKeySynthesizer() override;

    bool canPostEvents() override;
    std::uint32_t heldModifiers() override;
    void releaseHeldModifiers() override;
    Result<void> postPaste(PasteChord chord) override;
    Result<void> postReturn(KeyDirection direction) override;

private:
    std::shared_ptr<X11Connection> x_;
    bool hasXTest_ = false;
};

}  // namespace wistrel
