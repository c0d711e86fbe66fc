#pragma once
// The replicated classes a peer that knows the password reaches with object messages: how
// to make a fresh one, and which class an object of a replicated tree is. The netobjects
// fuzz target feeds messages to each; the corpus capture names its files after them.

#include "ccameraproperties.h"
#include "csession.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "ptp/canon/ccameraptpcanon.h"
#include "ptp/canon/cptppropcanon.h"
#include "ptp/canon/cptppropcanonshspeed.h"
#include "ptp/ccameralvptp.h"
#include "ptp/ccameraptp.h"
#include "ptp/cptppropgeneric.h"
#include "ptp/nikon/ccameraptpnikon.h"
#include "ptp/nikon/ccameraptppropnikon.h"
#include "server/cbasenetobject.h"
#include "server/cnetobject.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace netobjects {

// One object to feed, with what it refers to kept alive beside it. A tree's root (the
// device list) is fed as `base` and has no `object`.
struct Made
{
    std::shared_ptr<CNetObject> object;
    std::shared_ptr<CBaseNetObject> base;
    std::vector<std::shared_ptr<void>> keep;
};

struct Class
{
    const char* name;
    Made (*make)();
    // Whether `object` (of a replicated tree) is of this class and of none listed before it.
    bool (*is)(const CNetObject& object);
};

template <typename T>
bool isA(const CNetObject& object)
{
    return dynamic_cast<const T*>(&object) != nullptr;
}

template <typename Prop, typename Camera = CCameraPtp>
Made property()
{
    auto camera = std::make_shared<Camera>();
    Made made;
    made.object = std::make_shared<Prop>(std::weak_ptr<CCameraPtp>(camera));
    made.keep.push_back(camera);
    return made;
}

template <typename T>
Made plain()
{
    Made made;
    made.object = std::make_shared<T>();
    return made;
}

// Most derived classes first: an object is named after the first class it is.
inline const std::vector<Class>& classes()
{
    static const std::vector<Class> table = {
        { "devicelist",
          [] {
              Made made;
              made.base = std::make_shared<CDeviceList>(false);
              return made;
          },
          [](const CNetObject&) { return false; } },
        { "devicelistinfo", plain<CDeviceListInfo>, isA<CDeviceListInfo> },
        { "session", plain<CSession>, isA<CSession> },
        { "cameraproperties", plain<CCameraProperties>, isA<CCameraProperties> },
        { "canoncamera", plain<CCameraPtpCanon>, isA<CCameraPtpCanon> },
        { "nikoncamera", plain<CCameraPtpNikon>, isA<CCameraPtpNikon> },
        { "ptpcamera", plain<CCameraPtp>, isA<CCameraPtp> },
        { "liveview",
          [] {
              auto camera = std::make_shared<CCameraPtp>();
              Made made;
              made.object = std::make_shared<CCameraLVPtp>(camera);
              made.keep.push_back(camera);
              return made;
          },
          isA<CCameraLVPtp> },
        { "canonshutterspeed", property<CPtpPropCanonShSpeed, CCameraPtpCanon>, isA<CPtpPropCanonShSpeed> },
        { "canonwbcolortemp", property<CPtpPropCanonWBColorTemp, CCameraPtpCanon>, isA<CPtpPropCanonWBColorTemp> },
        { "canonmlu",
          [] {
              auto camera = std::make_shared<CCameraPtpCanon>();
              Made made;
              // Mirror lock-up read from the custom functions property.
              made.object = std::make_shared<CPtpPropCanonMLU>(std::weak_ptr<CCameraPtp>(camera), 0xD1A0);
              made.keep.push_back(camera);
              return made;
          },
          isA<CPtpPropCanonMLU> },
        { "canonfocallength", property<CPtpPropCanonFocalLength, CCameraPtpCanon>, isA<CPtpPropCanonFocalLength> },
        { "canonaperture", property<CPtpPropCanonAperture, CCameraPtpCanon>, isA<CPtpPropCanonAperture> },
        { "nikonshootingmode", property<CPtpPropNikonShootingMode, CCameraPtpNikon>, isA<CPtpPropNikonShootingMode> },
        { "nikonburstlength", property<CPtpPropNikonBurstLength, CCameraPtpNikon>, isA<CPtpPropNikonBurstLength> },
        { "ptpproperty", property<CPtpPropAperture>, isA<CCameraPtpPropBase> },
    };
    return table;
}

} // namespace netobjects
