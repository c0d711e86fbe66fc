#pragma once
// What the image saver needs of the controller set that owns it: the stack folder service,
// the notice that another device became current, and that device's store signal.

#include "callback/callback.h"
#include "imagedata.h"
#include "imagedata.h"

#include <memory>

class CCoreFiles;

using CStoreImageSignal = CSignal<ImageData, ImageNamingParams>;

class CImageSaverHost
{
public:
    virtual ~CImageSaverHost() = default;

    virtual std::shared_ptr<CCoreFiles> coreFiles() const = 0;
    // Emitted whenever another device became current.
    virtual CSignal<>& signalCurrentDeviceChanged() = 0;
    // The current device's store signal (its shot object's signal_storeImage), held through
    // the shot object (an aliasing pointer: shared_ptr<CStoreImageSignal>(shoot,
    // &shoot->signal_storeImage())); empty without a current device or without a shot object.
    virtual std::shared_ptr<CStoreImageSignal> currentStoreSignal() const = 0;
};
