#include "common/cguiimageset.h"

#include "2d/cdraw2d.h"
#include "common/cguicreator.h"
#include "core/tickdue.h"
#include "events/cpaintevent.h"
#include "events/cupdateevent.h"
#include "render/cbatchrenderer.h"
#include "render/cgraphiccontext.h"
#include "render/cshadersystem.h"
#include "texturesystem/ctexturesystem.h"

#include <tinyxml.h>

#include <vector>

class CGuiImageSetPrivate
{
public:
    CWidget::States m_state = CWidget::stNormal;
    float m_timeForUpdate = 0.0f;
    bool m_enableAutoUpdate = true;
    struct IMAGE
    {
        CString textureName;
        CBatchRenderer::SEQUENCE sequence;
    };
    std::vector<IMAGE> m_images;
    unsigned long m_currentImage = 0;
    float m_elapsed = 0.0f;
    CColorf m_color {0.0f, 0.0f, 0.0f, 0.0f};
    CString m_shader;
    CBatchRenderer::SEQUENCE m_fillSequence;
    CSignal<> m_signalNeedRedraw;
};

CGuiImageSet::CGuiImageSet() : d(std::make_shared<CGuiImageSetPrivate>()) {}

CGuiImageSet::CGuiImageSet(const CGuiImageSet& other) : CGuiImageSet()
{
    *this = other;
}

CGuiImageSet& CGuiImageSet::operator=(const CGuiImageSet& other)
{
    if (this == &other)
        return *this;
    d->m_state = other.d->m_state;
    d->m_timeForUpdate = other.d->m_timeForUpdate;
    d->m_enableAutoUpdate = other.d->m_enableAutoUpdate;
    d->m_currentImage = other.d->m_currentImage;
    d->m_elapsed = other.d->m_elapsed;
    d->m_color = other.d->m_color;
    d->m_shader = other.d->m_shader;
    d->m_images.clear();
    for (const auto& image : other.d->m_images)
        d->m_images.push_back({image.textureName, CBatchRenderer::SEQUENCE()});
    return *this;
}

CGuiImageSet::~CGuiImageSet() = default;

void CGuiImageSet::parseParameters(TiXmlNode* node)
{
    if (!node)
        return;
    if (const TiXmlElement* element = node->ToElement())
        xmlWidgetState(xmlAttribute(element, "state"), d->m_state);
    CGuiCreator::childrenEnumerator(node, [&](TiXmlNode* child) {
        const TiXmlElement* element = child->ToElement();
        if (!element)
            return;
        const CString name(child->Value() ? child->Value() : "");
        if (name == CString("color")) {
            d->m_color = CGuiCreator::parseColorElem(element);
        } else if (name == CString("textures")) {
            clearImages();
            for (const TiXmlElement* t = element->FirstChildElement("texture"); t; t = t->NextSiblingElement("texture")) {
                const CString texture = xmlAttribute(t, "name");
                if (!texture.isEmpty())
                    addTexture(texture);
            }
        } else if (name == CString("autoUpdate")) {
            d->m_enableAutoUpdate = true;
        } else if (name == CString("timeForUpdate")) {
            bool ok = false;
            const double period = xmlAttribute(element, "value").toDouble(&ok);
            if (ok)
                d->m_timeForUpdate = float(period);
        } else if (name == CString("shader")) {
            // Only the name is kept here; drawing with it is the shader system's part.
            const CString shader = xmlAttribute(element, "name");
            if (!shader.isEmpty())
                d->m_shader = shader;
        } else {
            CGuiCreator::reportUnknownElement(child, "image set");
        }
    });
}

void CGuiImageSet::addTexture(const CString& name)
{
    d->m_images.push_back({name, CBatchRenderer::SEQUENCE()});
}

void CGuiImageSet::clearImages()
{
    d->m_images.clear();
}

void CGuiImageSet::removeImageByOrd(unsigned long index)
{
    if (index < d->m_images.size())
        d->m_images.erase(d->m_images.begin() + long(index));
}

unsigned long CGuiImageSet::numImages() const
{
    return d->m_images.size();
}

CString CGuiImageSet::textureByOrd(unsigned long index) const
{
    return index < d->m_images.size() ? d->m_images[index].textureName : CString();
}

unsigned long CGuiImageSet::currentImage() const
{
    return d->m_currentImage;
}

void CGuiImageSet::setState(CWidget::States state)
{
    d->m_state = state;
}

CWidget::States CGuiImageSet::state() const
{
    return d->m_state;
}

void CGuiImageSet::setTimeForUpdate(float milliseconds)
{
    d->m_timeForUpdate = milliseconds;
}

float CGuiImageSet::timeForUpdate() const
{
    return d->m_timeForUpdate;
}

void CGuiImageSet::setEnableAutoUpdate(bool enable)
{
    d->m_enableAutoUpdate = enable;
}

bool CGuiImageSet::enableAutoUpdate() const
{
    return d->m_enableAutoUpdate;
}

void CGuiImageSet::setColor(const CColorf& color)
{
    d->m_color = color;
}

CColorf CGuiImageSet::color() const
{
    return d->m_color;
}

void CGuiImageSet::onUpdate(CUpdateEvent* event)
{
    if (!event || !d->m_enableAutoUpdate)
        return;
    const std::size_t n = d->m_images.size();
    if (n > 1 && d->m_timeForUpdate != 0.0f) {
        d->m_elapsed += event->elapsed();
        if (!(d->m_elapsed >= d->m_timeForUpdate)) {
            coretickpace::noteHostDueWithin(d->m_timeForUpdate - d->m_elapsed);
            return;
        }
        // Time beyond the period is dropped: at most one frame per update.
        d->m_elapsed = 0.0f;
        ++d->m_currentImage;
        if (d->m_currentImage >= n)
            d->m_currentImage = 0;
        d->m_signalNeedRedraw.invoke();
        return;
    }
    if (d->m_currentImage != 0) {
        d->m_currentImage = 0;
        d->m_signalNeedRedraw.invoke();
    }
}

void CGuiImageSet::onMakeBatchBuffer(CGraphicContext& gc, CBatchRenderer& batch, CGuiRect rect)
{
    if (!gc.isValid())
        return;
    const float l = float(rect.left()), t = float(rect.top()), r = float(rect.right()), b = float(rect.bottom());
    if (d->m_images.empty()) {
        d->m_fillSequence = CDraw2D::fillRect(gc, l, t, r, b, d->m_color, &batch);
        return;
    }
    for (auto& image : d->m_images)
        image.sequence = CDraw2D::drawTexture(gc, l, t, r, b, image.textureName, d->m_color, &batch);
}

void CGuiImageSet::onRender(CPaintEvent* event)
{
    if (!event || !event->gc().isValid())
        return;
    CGraphicContext& gc = event->gc();
    CBatchRenderer* batch = event->batchRenderer();
    const CGuiRect& rect = event->geometry();
    if (d->m_images.empty()) {
        gc.setStandardProgram(CGraphicContext::spColor);
        if (batch)
            batch->renderGeometry(gc, d->m_fillSequence);
        else
            CDraw2D::fillRect(gc, float(rect.left()), float(rect.top()), float(rect.right()), float(rect.bottom()),
                              d->m_color);
        return;
    }
    if (d->m_currentImage >= d->m_images.size())
        return;
    const auto& image = d->m_images[d->m_currentImage];
    // The set's named shader when the context's shader system builds it, else the
    // standard texture program.
    CGlProgram shader;
    if (!d->m_shader.isEmpty())
        shader = gc.shaderSystem().shaderProgram(gc, d->m_shader);
    auto selectProgram = [&gc, &shader] {
        if (shader.isValid())
            gc.setCurrentProgram(shader);
        else
            gc.setStandardProgram(CGraphicContext::spTexture);
    };
    const float l = float(rect.left()), t = float(rect.top()), r = float(rect.right()), b = float(rect.bottom());
    if (!batch && !shader.isValid()) {
        CDraw2D::drawTexture(gc, l, t, r, b, image.textureName, d->m_color);
        return;
    }
    // Drawn at once with a shader, the quad goes through a batch of its own, since the
    // immediate texture drawing always takes the standard program.
    CBatchRenderer own;
    CBatchRenderer::SEQUENCE sequence = image.sequence;
    if (!batch) {
        sequence = CDraw2D::drawTexture(gc, l, t, r, b, image.textureName, d->m_color, &own);
        own.makeBuffers(gc);
        own.bind(gc);
    }
    selectProgram();
    gc.setTexture(0, gc.textureSystem().textureByName(gc, image.textureName));
    (batch ? batch : &own)->renderGeometry(gc, sequence);
    gc.resetTexture(0);
    if (!batch)
        own.unbind(gc);
}

void CGuiImageSet::setShader(const CString& name)
{
    d->m_shader = name;
}

CString CGuiImageSet::shader() const
{
    return d->m_shader;
}

CSignal<>& CGuiImageSet::signalNeedRedraw()
{
    return d->m_signalNeedRedraw;
}
