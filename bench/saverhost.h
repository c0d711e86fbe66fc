#pragma once
// What the image saver needs of the program's controller set, for the benchmarks that store
// through it: the stack folder service and a store signal.

#include "utilities/ccorefiles.h"
#include "utilities/cimagesaverhost.h"

#include <memory>

struct BenchSaverHost : CImageSaverHost
{
    std::shared_ptr<CCoreFiles> coreFiles() const override { return files; }
    CSignal<>& signalCurrentDeviceChanged() override { return changed; }
    std::shared_ptr<CStoreImageSignal> currentStoreSignal() const override { return store; }

    std::shared_ptr<CCoreFiles> files = std::make_shared<CCoreFiles>();
    CSignal<> changed;
    std::shared_ptr<CStoreImageSignal> store = std::make_shared<CStoreImageSignal>();
};
