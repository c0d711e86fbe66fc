#pragma once
// CEffectMove: slides an old image out of the widget and a new one in, in one of four
// directions, over a duration. No time passes until the first frame has been drawn.

#include "effects/ceffect.h"
#include "math/matrix4.h"
#include "math/size.h"

class CGlImageSet;
class CEffectMovePrivate;

class CEffectMove : public CEffect
{
public:
    enum MoveType : uint32_t {
        Left = 0,
        Right = 1,
        Down = 2,
        Up = 3,
    };
    enum ImageType : uint32_t {
        Old = 0,
        New = 1,
    };

    CEffectMove();
    ~CEffectMove() override;

    void setEffectType(MoveType type);
    MoveType effectType() const;
    void setEffectTime(float milliseconds);
    float effectTime() const;
    // The image set is not owned: the owner keeps it alive while the effect runs.
    void setImage(ImageType type, CGlImageSet* image, const CMatrix4f& matrix);
    CGlImageSet* image(ImageType type) const;
    CMatrix4f imageMatrix(ImageType type) const;
    float stage() const;

    void start() override;
    void onUpdate(CUpdateEvent* event) override;
    void onDraw(CPaintEvent* event) override;

    // The translation of one image at `stage` for a slide of `slide` (model-view units).
    static CMatrix4f slideTranslation(MoveType type, ImageType image, float stage, const CSizex<float>& slide);

private:
    std::shared_ptr<CEffectMovePrivate> d;
};
