// A part of a module compiled on its own, like an object file of a library
// that the module links: it carries the build stamp of whichever SDK it was
// compiled against.
#include "host/ModuleEntry.h"

int probePartAbiVersion() {
    return MODULE_ABI_VERSION;
}
