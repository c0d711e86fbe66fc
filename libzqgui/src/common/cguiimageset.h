#pragma once
// CGuiImageSet: the textured image of a widget state, a list of frames named by texture,
// tinted with one colour, that can cycle at a fixed period (a blinking symbol, say).

#include "callback/callback.h"
#include "common/ccolor.h"
#include "text/cstring.h"
#include "widgets/cwidget.h"

#include <memory>

class CUpdateEvent;
class CPaintEvent;
class CGraphicContext;
class CBatchRenderer;
class CGuiRect;
class CGuiImageSetPrivate;
class TiXmlNode;

class CGuiImageSet
{
public:
    CGuiImageSet();
    // Copies the values into a private part of its own; the copy's signal is its own.
    CGuiImageSet(const CGuiImageSet& other);
    CGuiImageSet& operator=(const CGuiImageSet& other);
    ~CGuiImageSet();

    // Reads a "guiImageSet" element; only what the element names changes, so an element
    // read into a copy of another set edits that copy.
    void parseParameters(TiXmlNode* node);

    void addTexture(const CString& name);
    void clearImages();
    void removeImageByOrd(unsigned long index);
    unsigned long numImages() const;
    // The frame's texture name, or a null text past the end.
    CString textureByOrd(unsigned long index) const;
    unsigned long currentImage() const;

    void setState(CWidget::States state);
    CWidget::States state() const;
    void setTimeForUpdate(float milliseconds);
    float timeForUpdate() const;
    void setEnableAutoUpdate(bool enable);
    bool enableAutoUpdate() const;
    void setColor(const CColorf& color);
    CColorf color() const;
    // The name of a shader of the context's shader system to draw the frames with; empty
    // (or a shader that does not build) means the standard texture program.
    void setShader(const CString& name);
    CString shader() const;

    // Advances at most one frame per update once the period has been gathered.
    void onUpdate(CUpdateEvent* event);
    // Adds the set's geometry for `rect` to `batch`: one quad per frame, or a filled
    // rectangle in the colour without frames.
    void onMakeBatchBuffer(CGraphicContext& gc, CBatchRenderer& batch, CGuiRect rect);
    // Paints the current frame from the event's batch when it carries one, else directly.
    void onRender(CPaintEvent* event);
    CSignal<>& signalNeedRedraw();

private:
    std::shared_ptr<CGuiImageSetPrivate> d;
};
