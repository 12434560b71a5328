// The program's compiled-in icons and animations. They sit in the program's
// static library, whose resources register only when asked to.
#pragma once

// Registers the resources once; later calls do nothing.
void initLanternResources();
