// The script side of the image view: the value type "CImageView" (a widget pointer, cast to
// and from "CWidget"), its methods, and script objects told of its mouse clicks.
#include "common/cpixelbuffer.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "effects/ceffect.h"
#include "events/cmouseevent.h"
#include "script/cscriptbind.h"
#include "script/cscriptcontext.h"
#include "script/cscriptobject.h"
#include "widgets/cimageview.h"

#include <algorithm>

namespace {

const char* const kImageViewSource = "src/widgets/cimageview";

std::shared_ptr<CWidget> imageViewFromWidget(const std::shared_ptr<CWidget>* self)
{
    return self && std::dynamic_pointer_cast<CImageView>(*self) ? *self : std::shared_ptr<CWidget>();
}

std::shared_ptr<CWidget> widgetFromImageView(const std::shared_ptr<CWidget>* self)
{
    return self ? *self : std::shared_ptr<CWidget>();
}

} // namespace

CImageViewScriptListner::CImageViewScriptListner(std::shared_ptr<CScriptObject>& object, CImageView* view)
    : m_object(object)
{
    if (!view)
        return;
    // The script object is held here, so it lives as long as the connection.
    m_clickSlot = view->signalMouseClicked.connect([object = m_object](CImageView*, CMouseEvent* event) {
        if (object)
            object->callFunctionByName("onImageViewMouseClick", event);
    });
}

void CImageView::addListner(asIScriptObject* object)
{
    if (!object)
        return;
    auto scriptObject = std::make_shared<CScriptObject>();
    scriptObject->makeObjectFromNativePtr(object);
    scriptObject->setModule(scriptModule());
    m_listeners.push_back(std::make_shared<CImageViewScriptListner>(scriptObject, this));
}

void CImageView::removeListner(asIScriptObject* object)
{
    if (!object)
        return;
    std::erase_if(m_listeners, [object](const std::shared_ptr<CImageViewScriptListner>& listener) {
        return listener && listener->scriptObject() && listener->scriptObject()->nativeObject() == object;
    });
}

void CImageView::setImage_sc(const std::shared_ptr<CPixelBuffer>& image)
{
    if (image)
        setImage(*image, false, nullptr);
}

void CImageView::setImageWithEffect_sc(const std::shared_ptr<CEffect>& effect, const std::shared_ptr<CPixelBuffer>& image)
{
    if (effect && image)
        setImageWithEffect(effect, *image);
}

void CImageView::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    if (!engine)
        return;
    asIScriptEngine* native = engine->nativeEngine();
    if (!(native != nullptr)) {
        triggerAssertion("native_engine != nullptr", QR_ASSERT_FUNCTION, kImageViewSource, __LINE__);
        return;
    }
    const bool gen = engine->isUseGeneric();
    // The value holds the view as a CWidget pointer, so the common widget methods work on it
    // unchanged; the cast from "CWidget" checks the class.
    if (scriptbind::registerSharedPointerType<CWidget>(native, gen, "CImageView") < asSUCCESS) {
        triggerAssertion("result >= asSUCCESS", QR_ASSERT_FUNCTION, kImageViewSource, __LINE__);
        return;
    }
    if (native->RegisterObjectMethod("CWidget", "const CImageView opImplCast() const",
                                     QRAS_OBJLAST(gen, imageViewFromWidget))
            < asSUCCESS
        || native->RegisterObjectMethod("CImageView", "const CWidget opImplCast() const",
                                        QRAS_OBJLAST(gen, widgetFromImageView))
               < asSUCCESS) {
        triggerAssertion("result >= asSUCCESS", QR_ASSERT_FUNCTION, kImageViewSource, __LINE__);
        return;
    }
    CWidget::registerFuncs(engine, "CImageView");
    struct Row
    {
        const char* declaration;
        asSFuncPtr function;
        asDWORD convention;
    };
    const Row rows[] = {
        {"void addListner(IWidgetEventFilter &)", QRAS_SPCALL(gen, &CImageView::addListner, CWidget)},
        {"void removeListner(IWidgetEventFilter &)", QRAS_SPCALL(gen, &CImageView::removeListner, CWidget)},
        {"void setImage(const CPixelBuffer &in)", QRAS_SPCALL(gen, &CImageView::setImage_sc, CWidget)},
        {"void setImageWithEffect(const CEffect &in, const CPixelBuffer &in)",
         QRAS_SPCALL(gen, &CImageView::setImageWithEffect_sc, CWidget)},
        {"void setAngle(const CAngle &in)", QRAS_SPCALL(gen, &CImageView::setAngle, CWidget)},
        {"void setColorToDrawImage(const CColorf &in)", QRAS_SPCALL(gen, &CImageView::setColorToDrawImage, CWidget)},
        {"CColorf colorToDrawImage() const", QRAS_SPCALL(gen, &CImageView::colorToDrawImage, CWidget)},
        {"void setClearColor(const CColorf &in)", QRAS_SPCALL(gen, &CImageView::setClearColor, CWidget)},
        {"CColorf clearColor() const", QRAS_SPCALL(gen, &CImageView::clearColor, CWidget)},
    };
    for (const Row& row : rows) {
        if (native->RegisterObjectMethod("CImageView", row.declaration, row.function, row.convention) < asSUCCESS) {
            triggerAssertion("ret >= asSUCCESS", QR_ASSERT_FUNCTION, kImageViewSource, __LINE__);
            return;
        }
    }
}
