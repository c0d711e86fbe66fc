#include "support/burstcamera.h"

#include "cshoot.h"

namespace qrtest {

BurstNode::BurstNode(const std::shared_ptr<CControllersRemote>& set) : root(set)
{
    node = std::make_shared<CDeviceListInfo>();
    node->init();
    camera = std::make_shared<BurstCamera>();
    camera->init();
    camera->lv = std::make_shared<ScriptedLiveView>(camera.get());
    camera->addProperty(ptShootingMode, {101, 102}, 101);
    camera->addProperty(ptBurstLength, {1, 100}, 1);
    node->setCamera(camera);
    node->shoot()->sessionStarted();
}

BurstNode::~BurstNode()
{
    if (root)
        root->setDeviceListInfo(nullptr);
}

void BurstNode::start(bool nikon)
{
    camera->nikon = nikon;
    camera->canon = !nikon;
    root->setDeviceListInfo(node);
    node->session()->sessionStarted(camera);
}

void BurstNode::tick(float ms)
{
    node->onUpdate(ms);
    camera->advance(ms);
    root->onUpdate(ms);
    root->onUpdateCore(ms);
}

bool BurstNode::tickUntil(const std::function<bool()>& done, int ticks)
{
    for (int i = 0; i < ticks && !done(); ++i)
        tick();
    return done();
}

} // namespace qrtest
