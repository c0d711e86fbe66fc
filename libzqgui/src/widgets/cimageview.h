#pragma once
// CImageView: shows one pixel buffer as GPU tiles over a clear colour, fitted to the widget or
// zoomed between two limits, rotated about the image centre, optionally mirrored and tinted,
// and drawn through a named shader program. An inner scroll area pans the zoomed image; the
// view itself zooms by click or tap (fit <-> 1:1), wheel and pinch. Every input is published
// through a public signal first, and a slot that accepts the event suppresses the default.
// A second image can slide in through a move effect (cimageview_effect.cpp).
//
// Threads: everything runs on the thread that called init() (the GUI thread), except
// setImage, setImageWithEffect and setNewImageInCurrentEffect, which any thread may call. All
// three hold the view's mutex; setImage called from another thread only parks the frame
// under it, and the view shows the newest parked frame at its next update.

#include "2d/cglimageset.h"
#include "callback/cexecutionqueue.h"
#include "common/cpixelbuffer.h"
#include "math/angle.h"
#include "math/matrix4.h"
#include "math/rect.h"
#include "thread/cmutex.h"
#include "widgets/cscrollarea.h"
#include "widgets/cwidget.h"

#include <memory>
#include <thread>
#include <vector>

class CEffect;
class CImageView;
class CScriptObject;

// One script object told of the view's mouse clicks through its "onImageViewMouseClick".
class CImageViewScriptListner
{
public:
    CImageViewScriptListner(std::shared_ptr<CScriptObject>& object, CImageView* view);

    const std::shared_ptr<CScriptObject>& scriptObject() const { return m_object; }

private:
    std::shared_ptr<CScriptObject> m_object;
    CSlot m_clickSlot;
};

class CImageView : public CCallableObject<CWidget>
{
public:
    CImageView();
    ~CImageView() override;

    void init() override;
    void parseXmlParameters(TiXmlNode* node) override;

    // The image. With `uploadNow` and a graphic context the tiles are filled at once (call
    // it on the drawing thread then); otherwise the next draw uploads.
    void setImage(const CPixelBuffer& image, bool uploadNow = false, CGraphicContext* gc = nullptr);
    CPixelBuffer image() const;
    void setNewImageInGlImageSet(CGraphicContext* gc);

    // Zoom and position. The scale is view pixels per image pixel.
    void setScale(float scale);
    float scale() const { return m_scale; }
    void fitToWindow();
    bool isFitToWindow() const { return m_fitToWindow; }
    // A limit not greater than 0 is not applied; setting one leaves the current scale.
    void setMinScale(float scale) { m_minScale = scale; }
    void setMaxScale(float scale) { m_maxScale = scale; }
    float minScale() const { return m_minScale; }
    float maxScale() const { return m_maxScale; }
    void resetMinMaxScale();
    // The scale that fits `image` into the view at the current angle (1 for an empty image),
    // and where its unrotated top-left corner then lies, centred.
    float scaleFitToWindowForImage(const CPixelBuffer& image, CPointx<float>* start = nullptr) const;
    void setStartPoint(const CPointx<float>& point);
    CPointx<float> startPoint() const { return m_startPoint; }
    // The rotated image's box at the current scale, in view pixels: left, right, top, bottom.
    CRectx<float> boundRect() const { return CRectx<float>(m_boundLeft, m_boundRight, m_boundTop, m_boundBottom); }
    CMatrix4f viewMatrix() const { return m_viewMatrix; }
    // The matrix the picture is drawn with under `modelView` (the content's model-view):
    // position, scale and rotation, taking picture pixels (normalised as the batch renderer
    // does) to the view. What a slot of signalPostDraw draws with it lies on the picture.
    CMatrix4f pictureTransform(const CMatrix4f& modelView) const;
    // The size of the picture in the view's tiles, in pixels; 0 x 0 without one.
    CSizex<int> pictureSize() const;

    // Appearance.
    void setAngle(const CAngle& angle);
    CAngle angle() const { return m_angle; }
    void setFlipHorizontally(bool flip);
    void setFlipVertically(bool flip);
    bool flipHorizontally() const { return m_flipHorizontally; }
    bool flipVertically() const { return m_flipVertically; }
    void setClearColor(const CColorf& color);
    CColorf clearColor() const { return m_clearColor; }
    void setColorToDrawImage(const CColorf& color) { m_imageColor = color; }
    CColorf colorToDrawImage() const { return m_imageColor; }
    // The name must be known to the graphic context's shader system; empty is the standard
    // texturing program.
    void setShader(const CString& name);
    CString shader() const { return m_shader; }

    // Image-change effects (cimageview_effect.cpp).
    void setImageWithEffect(const std::shared_ptr<CEffect>& effect, const CPixelBuffer& image);
    void setNewImageInCurrentEffect(const CPixelBuffer& image, bool uploadNow = false, CGraphicContext* gc = nullptr);
    void setNewImageInEffect(CGraphicContext& gc);
    bool effectInProgress() const;
    CPixelBuffer imageEffect() const;

    // Script interface (script/bind/imageviewbinding.cpp).
    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);
    void addListner(asIScriptObject* object);
    void removeListner(asIScriptObject* object);
    void setImage_sc(const std::shared_ptr<CPixelBuffer>& image);
    void setImageWithEffect_sc(const std::shared_ptr<CEffect>& effect, const std::shared_ptr<CPixelBuffer>& image);

    std::shared_ptr<CScrollArea> scrollArea() const { return m_scrollArea.lock(); }
    std::shared_ptr<CWidget> contentWidget() const { return m_content.lock(); }

    CSignal<CImageView*, CPaintEvent*> signalPostDraw;
    CSignal<CImageView*, CMouseEvent*> signalMouseClicked;
    CSignal<CImageView*, CMouseEvent*> signalMouseDblClicked;
    CSignal<CImageView*, CWheelEvent*> signalMouseWheel;
    CSignal<CImageView*, const CGuiPoint&> signalMouseMoved;
    CSignal<CImageView*, CTouchEvent*> signalTouchTapped;
    CSignal<CImageView*, CTouchEvent*> signalTouchDblTapped;
    CSignal<CImageView*, CTouchEvent*> signalTouchLongTapped;
    CSignal<CImageView*, CTouchEventScale*> signalTouchScaleBegan;
    CSignal<CImageView*, CTouchEventScale*> signalTouchScale;
    CSignal<CImageView*, CTouchEventScale*> signalTouchScaleEnded;
    CSignal<CImageView*, bool&> signalPositionChanged;
    CSignal<CImageView*> signalStartDragging;
    CSignal<CImageView*> signalEndDragging;
    CSignal<CImageView*> signalScaleChanged;

protected:
    bool readsXmlElement(const CString& name) const override;

    void onUpdate(CUpdateEvent* event) override;
    void onResetAllObjects(CResetEvent* event) override;
    void onSurfSizeChanged(CSurfSizeChangedEvent* event) override;
    void onSizeChanged(CGuiEvent* event) override;
    void onTouchTap(CTouchEvent* event) override;
    void onTouchDblTap(CTouchEvent* event) override;
    void onTouchLongTap(CTouchEvent* event) override;
    void onTouchEventScaleBegan(CTouchEventScale* event) override;
    void onTouchEventScale(CTouchEventScale* event) override;
    void onTouchEventScaleEnd(CTouchEventScale* event) override;
    void onMouseMoveEvent(CMouseEvent* event) override;
    void onMouseClickEvent(CMouseEvent* event) override;
    void onMouseDblClickEvent(CMouseEvent* event) override;
    void onWheelEvent(CWheelEvent* event) override;

private:
    // The rotation of the current image about its centre, in image pixels and drawing units.
    void calcRotateMatrix();
    CMatrix4f calcRotateMatrix(const CPixelBuffer& image, bool drawingUnits) const;
    void recalcMatrix();
    // pictureTransform without the mutex (the caller holds it).
    CMatrix4f pictureMatrix(const CMatrix4f& modelView) const;
    CRectx<float> recalcBoundRect(const CPixelBuffer& image, float scale) const;
    // The layout: bound rectangle, and in fit-to-window mode the scale and start point.
    void recalcBoundRect();
    // Holds the start point within the scroll range and centres a smaller image (none: no-op).
    void verifyStartPoint();
    // Pixels to drawing units (divided by the larger surface side, when there is one).
    CPointx<float> toDrawingUnits(const CPointx<float>& p, const CSizex<float>& surface) const;
    void setContentSize(const CSizex<float>& size);
    // Fit/1:1 toggle of a click or tap that no slot accepted.
    void toggleZoom(const CPointx<int>& pos);
    // Applies the newest frame that another thread parked.
    void applyParkedImage();
    bool onOwnThread() const;

    void contentPositionChanged(CPointx<float> position);
    void contentEventFilter(std::shared_ptr<CWidget> widget, CGuiEvent* event);
    void contentOnDraw(CPaintEvent* event);
    // Whether the picture covers what lies beneath it (mutex held).
    bool opaquePicture() const;
    // Fills the view's area around the picture with the clear colour; false, having drawn
    // nothing, when the picture does not land as an upright box over the view (mutex held).
    bool fillAroundPicture(CGraphicContext& gc, const CMatrix4f& picture, float width, float height);

    // Effects (cimageview_effect.cpp); all run with the mutex held.
    void prepareEffect(CGraphicContext& gc);
    void setImageToEffect(bool isNew);
    void effectFinished(std::shared_ptr<CEffect> effect);
    // The effect's share of a draw: false when the effect was dropped before drawing (the
    // view then draws its own image); true when it drew, popped the matrix and reset the clip.
    bool drawEffect(CPaintEvent* event);
    // The effect's share of an update.
    void updateEffect(CUpdateEvent* event);
    void uploadEffectImage(CGraphicContext& gc);

    std::weak_ptr<CScrollArea> m_scrollArea;
    std::weak_ptr<CWidget> m_content;
    CSizex<float> m_surfaceSize {0.0f, 0.0f};
    CPixelBuffer m_image;
    CGlImageSet m_glImageSet;
    CColorf m_clearColor {0.0f, 0.0f, 0.0f, 0.0f};
    CColorf m_imageColor {1.0f, 1.0f, 1.0f, 1.0f};
    // The mirror flags, kept to hand them to the effect's tile set too.
    bool m_flipHorizontally = false;
    bool m_flipVertically = false;

    // Effect state, guarded by m_mutex with the image, the image-changed flag, the tile set
    // and the parked frame.
    std::shared_ptr<CEffect> m_effect;
    CPixelBuffer m_effectImage;
    CGlImageSet m_effectGlImageSet;
    bool m_effectImageChanged = false;
    int m_effectWarmUp = 0;
    mutable CMutex m_mutex;

    CAngle m_angle;
    float m_scale = 1.0f;
    float m_minScale = 0.00001f;
    float m_maxScale = 10000.0f;
    CMatrix4f m_viewMatrix = CMatrix4f::identity();
    CMatrix4f m_drawRotation = CMatrix4f::identity();
    CMatrix4f m_pixelRotation = CMatrix4f::identity();
    float m_boundLeft = 0.0f;
    float m_boundRight = 0.0f;
    float m_boundTop = 0.0f;
    float m_boundBottom = 0.0f;
    CPointx<float> m_startPoint;
    CString m_shader;
    bool m_fitToWindow = true;
    float m_gestureStartScale = 1.0f;
    bool m_imageChanged = false;
    CPointx<int> m_pointerPos;
    // A frame set from another thread, waiting for the view's next update.
    CPixelBuffer m_parkedImage;
    bool m_hasParkedImage = false;
    std::thread::id m_ownThread;
    CExecutionQueue m_queue;
    std::vector<std::shared_ptr<CImageViewScriptListner>> m_listeners;
    CSlotHolder m_slots;
    CSlot m_effectFinishedSlot;
    CSlot m_effectRedrawSlot;
};
