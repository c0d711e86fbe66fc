#pragma once
// A camera-core root made of fakes whose burst stacking helper is the real one, so that the
// program creator and the helper meet as they do in the program.

#include "cburststackinghelper.h"
#include "ccamskeleton.h"
#include "support/camcorefakes.h"

#include <memory>

namespace qrtest {

class BurstHelperFactory : public FakeCamCoreFactory
{
public:
    std::shared_ptr<ICamBurstStackingHelper> createBurstStackingHelper(CCamSkeleton&) override
    {
        realHelper = std::make_shared<CBurstStackingHelper>();
        return realHelper;
    }
    std::shared_ptr<CBurstStackingHelper> realHelper;
};

struct BurstRoot
{
    BurstRoot()
    {
        factory = std::make_shared<BurstHelperFactory>();
        root = CCamSkeleton::create(factory);
        root->beginWork();
    }
    ~BurstRoot()
    {
        for (int i = 0; i < 100 && root->endWork() != ZQ_OK; ++i) {
        }
        root.reset();
        CCamSkeleton::destroy();
    }
    CBurstStackingHelper& helper() { return *factory->realHelper; }

    std::shared_ptr<BurstHelperFactory> factory;
    std::shared_ptr<CCamSkeleton> root;
};

} // namespace qrtest
