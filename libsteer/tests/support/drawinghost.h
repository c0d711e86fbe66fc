#pragma once
// A host window for the drawing tests of the live view's parts: the tests' Qt application on
// the X display, the live view's drawing resources loaded once, and a desktop with a black
// root widget in a host widget whose clock the test can drive.

#include "support/hostsupport.h"

#include <QImage>

#include <memory>

class DrawingHost : public ::testing::Test
{
protected:
    static constexpr int kWidth = 600, kHeight = 260;

    void SetUp() override;
    void TearDown() override;

    // Draws a frame and reads the window back from the X server.
    QImage frame();
    // The window's pixels in a rectangle of it.
    static QImage part(const QImage& shot, int left, int top, int width, int height)
    {
        return shot.copy(left, top, width, height);
    }
    // Ticks the window as its timer does, `ms` milliseconds after the previous tick.
    void tick(int ms);

    std::unique_ptr<TestHost> host;
    std::shared_ptr<CWindowManager> wm;
    std::shared_ptr<CDesktop> desktop;
    std::shared_ptr<CWidget> root;
};

class CGraphicContext;

// Overwrites the named texture of the context's texture system with opaque magenta, so that
// a later paint that neither renders nor uploads it again shows magenta.
void spoilTexture(CGraphicContext& gc, const CString& name);
// The number of pixels of a picture that are exactly magenta.
int magentaPixels(const QImage& picture);

// The pixel value of a colour channel from 0 to 1, as an 8-bit display shows it.
inline int level(float channel)
{
    return int(channel * 255.0f + 0.5f);
}
