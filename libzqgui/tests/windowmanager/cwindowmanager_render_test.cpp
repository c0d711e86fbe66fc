// A desktop drawn by the window manager on the OpenGL 2 backend: each widget's background
// lands at its place in desktop pixels, children on top of their parent, hidden widgets not
// at all, picture-in-picture widgets over the ordinary ones.
#include "support/ogl2backendfixture.h"
#include "support/recordingwidget.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<RecordingWidget> filled(const char* name, float l, float t, float r, float b, const CColorf& colour)
{
    auto w = RecordingWidget::make(name, nullptr, CGuiRect::fromUnits(l, t, r, b, 1.0f));
    w->setBackgroundColor(colour);
    return w;
}

} // namespace

class WindowManagerRender : public Ogl2Backend
{
};

TEST_F(WindowManagerRender, BackgroundsLandWhereTheTreePutsThem)
{
    auto wm = std::make_shared<CWindowManager>();
    auto desktop = wm->createDesktop();
    auto root = filled("root", 8, 8, 40, 40, CColorf(1, 0, 0, 1));
    root->children().addChild(filled("child", 4, 4, 12, 12, CColorf(0, 1, 0, 1)));
    auto hidden = filled("hidden", 0, 0, 30, 30, CColorf(0, 0, 1, 1));
    root->children().addChild(hidden);
    hidden->setVisible(false);
    desktop->addWidget(root);
    desktop->addPIP(filled("pip", 30, 30, 50, 50, CColorf(1, 1, 1, 1)));

    gc->clear(CColorf(0, 0, 0, 1));
    wm->onRender(*gc);

    const Rgba black {0, 0, 0, 255}, red {255, 0, 0, 255}, green {0, 255, 0, 255}, white {255, 255, 255, 255};
    struct Case
    {
        int x, y;
        Rgba want;
    } cases[] = {
        {7, 20, black},    {8, 8, red},      {39, 20, red},    {40, 20, black},  {20, 39, red},
        {20, 40, black},   {11, 15, red},    {12, 12, green},  {19, 19, green},  {20, 15, red},
        {25, 25, red},     {29, 29, red},    {30, 30, white},  {49, 49, white},  {50, 45, black},
        {45, 50, black},   {5, 5, black},    {60, 60, black},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(near(pixelAtTop(c.x, c.y), c.want))
            << c.x << "," << c.y << " is " << pixelAtTop(c.x, c.y).r << "," << pixelAtTop(c.x, c.y).g << ","
            << pixelAtTop(c.x, c.y).b;
}
