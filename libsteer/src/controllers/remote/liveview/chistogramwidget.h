#pragma once
// The histogram overlay over the live view: a movable, resizable panel that shows the newest
// frame's histogram through its own drawer as a texture. A tap switches between one grey
// luminance curve and three colour curves, and the choice is kept in the settings.

#include "controllers/remote/liveview/chistogramdrawer.h"
#include "widgets/cpip.h"

#include <memory>

class CHistogramWidget : public CPip
{
public:
    CHistogramWidget();
    ~CHistogramWidget() override;

    // The histogram to show from the next paint on; null shows the background alone.
    void setHistogram(const std::shared_ptr<ZQHistogram>& histogram);
    // A new picture of the widget's size, handed to the drawer.
    void makeImage();

    static const char* textureName() { return "histo_widget_texture"; }

protected:
    void onDraw(CPaintEvent* event) override;
    void onPreferencesChanged(CPrefChangedEvent* event) override;
    void onSizeChanged(CGuiEvent* event) override;
    void onTouchTap(CTouchEvent* event) override;
    // The texture's pixels are gone with the GL objects: the next paint uploads again.
    void onResetAllObjects(CResetEvent* event) override;

private:
    std::shared_ptr<ZQHistogram> m_histogram;
    CHistogramDrawer m_drawer;
    ZQImageFile m_image;
    CMutex m_mutex;
    // A histogram arrived that the drawer has not drawn yet.
    bool m_histogramChanged = false;
    // The picture differs from what the texture holds.
    bool m_pictureChanged = true;
};
