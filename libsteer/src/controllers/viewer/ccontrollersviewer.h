#pragma once
// The viewer controller set: what every set holds, and the viewer's main controller, which
// keeps a database path and a folder of images.

#include "controllers/ccontrollersbase.h"

#include <memory>

class CCntViewerMain;

class CControllersViewer : public CControllersBase
{
public:
    CControllersViewer();
    ~CControllersViewer() override;

    void init() override;
    void deinit() override;
    void onUpdate(float ms) override;
    void onUpdateCore(float ms) override;

    // Empty before init() and after deinit().
    std::shared_ptr<CCntViewerMain> main() const { return m_main; }

private:
    std::shared_ptr<CCntViewerMain> m_main;
};
