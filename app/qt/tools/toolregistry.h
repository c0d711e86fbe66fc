#pragma once
// The tool panels that are part of the program, registered with the tool area so that the
// main window shows them in place of its stand-ins.

namespace toolpanels {

void registerBuiltPanels();

} // namespace toolpanels
