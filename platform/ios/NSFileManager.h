// Stand-in for Foundation's NSFileManager on the simulated iOS device (see
// Simulator.h): the standard folders of the application's sandbox. Only what
// the launcher uses. Any thread.
#pragma once

#include <vector>

#include "platform/ios/NSURL.h"

namespace ios {

// The platform's numbering.
enum NSSearchPathDirectory : unsigned long {
    NSLibraryDirectory = 5,
    NSDocumentDirectory = 9,
    NSCachesDirectory = 13,
    NSApplicationSupportDirectory = 14,
};

enum NSSearchPathDomainMask : unsigned long {
    NSUserDomainMask = 1,
    NSLocalDomainMask = 2,
    NSNetworkDomainMask = 4,
    NSSystemDomainMask = 8,
    NSAllDomainsMask = 0x0ffff,
};

class NSFileManager {
public:
    static NSFileManager& defaultManager();

    // The folders of `directory` in the domains of `domainMask`. An
    // application sees only its own sandbox, so only the user's domain gives
    // a folder; the folder is created when it does not exist yet, as it
    // always exists on the device.
    std::vector<NSURL> URLsForDirectory(NSSearchPathDirectory directory,
                                        NSSearchPathDomainMask domainMask) const;
};

}  // namespace ios
