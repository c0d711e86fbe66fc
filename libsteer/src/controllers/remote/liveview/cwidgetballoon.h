#pragma once
// A small notice of the live-view window: a picture or a wrapped text that stays ten
// seconds, then fades out over one second and hides itself. The pointer over it keeps it
// on screen; a click starts the fade at once.

#include "callback/callback.h"
#include "font/cfont.h"
#include "thread/cmutex.h"
#include "widgets/cwidget.h"
#include "zqimagefile.h"

#include <memory>

class CEffect;

class CWidgetBalloon : public CWidget
{
public:
    CWidgetBalloon();
    ~CWidgetBalloon() override;

    // Registers the class name "CWidgetBalloon" with the GUI class registry.
    static void registerInFabric();

    // Shows the picture with the balloon's bottom-right corner at its parent's (without a
    // parent the picture is only kept).
    void showWithImage(const ZQImageFile& image);
    // Shows the text wrapped to a third of the reference widget's width (25 "M" widths
    // without one); the layout places the balloon.
    void setText(const CString& text);
    void hide();
    void setReferenceWidget(const std::shared_ptr<const CWidget>& widget);

    const CFont& font() const { return m_font; }
    const CString& wrappedText() const { return m_text; }
    float alpha() const { return m_alpha; }
    bool isFading() const { return m_effect != nullptr; }

    static const char* textureName() { return "balloon_texture"; }

protected:
    void onDraw(CPaintEvent* event) override;
    void onUpdate(CUpdateEvent* event) override;
    void onResetAllObjects(CResetEvent* event) override;
    void onScreenDensityChanged(CScreenDensityChangedEvent* event) override;
    void onMouseClickEvent(CMouseEvent* event) override;
    void onMouseEnterEvent(CMouseEvent* event) override;

private:
    // Shows the balloon for the full display time at full strength.
    void restart();
    void dropFade();
    void startFade();

    ZQImageFile m_image;
    bool m_imageChanged = false;
    CMutex m_imageMutex;
    CString m_text;
    CFont m_font;
    float m_alpha = 1.0f;
    float m_remaining = 1000.0f;
    std::weak_ptr<const CWidget> m_referenceWidget;
    std::shared_ptr<CEffect> m_effect;
    CSlot m_slotStage;
    CSlot m_slotFinished;
};
