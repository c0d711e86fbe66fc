#include "script/cscriptmath.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "math/angle.h"
#include "math/size.h"
#include "script/cscriptbind.h"

namespace {

void angleConstruct(CAngle* self) { new (self) CAngle(); }
void angleCopy(const CAngle& other, CAngle* self) { new (self) CAngle(other); }
void angleFromValue(CAngle* self, float value, OS_AngleUnit unit) { new (self) CAngle(value, unit); }
void angleDestroy(CAngle*) {}

void sizeConstruct(CSize* self) { new (self) CSize(); }
void sizeCopy(const CSize& other, CSize* self) { new (self) CSize(other); }
void sizeFromValues(CSize* self, int width, int height) { new (self) CSize(width, height); }
void sizeDestroy(CSize*) {}
CSize& sizeAssign(const CSize& other, CSize* self) { return *self = other; }
int sizeWidth(const CSize* self) { return self->width(); }
int sizeHeight(const CSize* self) { return self->height(); }

using CPoint = CScriptPoint;
void pointConstruct(CPoint* self) { new (self) CPoint(); }
void pointCopy(const CPoint& other, CPoint* self) { new (self) CPoint(other); }
void pointFromValues(CPoint* self, int x, int y) { new (self) CPoint{x, y}; }
void pointDestroy(CPoint*) {}
CPoint& pointAssign(const CPoint& other, CPoint* self) { return *self = other; }
void pointSetX(int x, CPoint* self) { self->x = x; }
int pointX(const CPoint* self) { return self->x; }
void pointSetY(int y, CPoint* self) { self->y = y; }
int pointY(const CPoint* self) { return self->y; }

void registerMath(asIScriptEngine* engine, bool gen)
{
    if (!engine)
        return;
    auto report = [](const char* condition, int line) {
        triggerAssertion(condition, QR_ASSERT_FUNCTION, "src/script/cscriptmath", line);
    };
    if (engine->RegisterEnum("OS_AngleUnit") < asSUCCESS
        || engine->RegisterEnumValue("OS_AngleUnit", "os_degrees", os_degrees) < asSUCCESS
        || engine->RegisterEnumValue("OS_AngleUnit", "os_radians", os_radians) < asSUCCESS) {
        report("r >= asSUCCESS", __LINE__);
        return;
    }

    struct Row
    {
        const char* type;
        int kind; // 0 object type, 1 behaviour, 2 method
        asEBehaviours behaviour;
        const char* declaration;
        asSFuncPtr function;
        asDWORD convention;
        int size;
        asDWORD flags;
    };
    // CSize is two ints and trivially copied: natively it comes back in registers.
    const asDWORD sizeFlags = scriptbind::valueTypeFlags<CSize, asOBJ_APP_CLASS_ALLINTS>();
    const asDWORD angleFlags = scriptbind::valueTypeFlags<CAngle, asOBJ_APP_CLASS_ALLFLOATS>();
    const asSFuncPtr none = asFUNCTION(angleDestroy);
    const Row rows[] = {
        {"CAngle", 0, asBEHAVE_CONSTRUCT, nullptr, none, 0, int(sizeof(CAngle)), angleFlags},
        {"CAngle", 1, asBEHAVE_CONSTRUCT, "void f()", QRAS_OBJLAST(gen, angleConstruct), 0, 0},
        {"CAngle", 1, asBEHAVE_CONSTRUCT, "void f(const CAngle &in)", QRAS_OBJLAST(gen, angleCopy), 0, 0},
        {"CAngle", 1, asBEHAVE_CONSTRUCT, "void f(float value, OS_AngleUnit)", QRAS_OBJFIRST(gen, angleFromValue), 0, 0},
        {"CAngle", 1, asBEHAVE_DESTRUCT, "void f()", QRAS_OBJLAST(gen, angleDestroy), 0, 0},
        {"CSize", 0, asBEHAVE_CONSTRUCT, nullptr, none, 0, int(sizeof(CSize)), sizeFlags},
        {"CSize", 1, asBEHAVE_CONSTRUCT, "void f()", QRAS_OBJLAST(gen, sizeConstruct), 0, 0},
        {"CSize", 1, asBEHAVE_CONSTRUCT, "void f(const CSize &in)", QRAS_OBJLAST(gen, sizeCopy), 0, 0},
        {"CSize", 1, asBEHAVE_CONSTRUCT, "void f(int, int)", QRAS_OBJFIRST(gen, sizeFromValues), 0, 0},
        {"CSize", 1, asBEHAVE_DESTRUCT, "void f()", QRAS_OBJLAST(gen, sizeDestroy), 0, 0},
        {"CSize", 2, asBEHAVE_CONSTRUCT, "CSize &opAssign(const CSize &in)", QRAS_OBJLAST(gen, sizeAssign), 0, 0},
        {"CSize", 2, asBEHAVE_CONSTRUCT, "int width() const", QRAS_OBJLAST(gen, sizeWidth), 0, 0},
        {"CSize", 2, asBEHAVE_CONSTRUCT, "int height() const", QRAS_OBJLAST(gen, sizeHeight), 0, 0},
        {"CPoint", 0, asBEHAVE_CONSTRUCT, nullptr, none, 0, int(sizeof(CPoint)), scriptbind::valueTypeFlags<CPoint, asOBJ_APP_CLASS_ALLINTS>()},
        {"CPoint", 1, asBEHAVE_CONSTRUCT, "void f()", QRAS_OBJLAST(gen, pointConstruct), 0, 0},
        {"CPoint", 1, asBEHAVE_CONSTRUCT, "void f(const CPoint &in)", QRAS_OBJLAST(gen, pointCopy), 0, 0},
        {"CPoint", 1, asBEHAVE_CONSTRUCT, "void f(int, int)", QRAS_OBJFIRST(gen, pointFromValues), 0, 0},
        {"CPoint", 1, asBEHAVE_DESTRUCT, "void f()", QRAS_OBJLAST(gen, pointDestroy), 0, 0},
        {"CPoint", 2, asBEHAVE_CONSTRUCT, "CPoint &opAssign(const CPoint &in)", QRAS_OBJLAST(gen, pointAssign), 0, 0},
        {"CPoint", 2, asBEHAVE_CONSTRUCT, "void setX(int)", QRAS_OBJLAST(gen, pointSetX), 0, 0},
        {"CPoint", 2, asBEHAVE_CONSTRUCT, "int x() const", QRAS_OBJLAST(gen, pointX), 0, 0},
        {"CPoint", 2, asBEHAVE_CONSTRUCT, "void setY(int)", QRAS_OBJLAST(gen, pointSetY), 0, 0},
        {"CPoint", 2, asBEHAVE_CONSTRUCT, "int y() const", QRAS_OBJLAST(gen, pointY), 0, 0},
    };
    for (const Row& row : rows) {
        if (row.kind == 0) {
            if (engine->RegisterObjectType(row.type, row.size, row.flags) < 0)
                report("r>=0", __LINE__);
        } else if (row.kind == 1) {
            if (engine->RegisterObjectBehaviour(row.type, row.behaviour, row.declaration, row.function, row.convention) < 0)
                report("r >= 0", __LINE__);
        } else if (engine->RegisterObjectMethod(row.type, row.declaration, row.function, row.convention) < 0) {
            report("r >= 0", __LINE__);
        }
    }
}

} // namespace

void registerScriptMath(asIScriptEngine* engine)
{
    registerMath(engine, false);
}

void registerScriptMathGeneric(asIScriptEngine* engine)
{
    registerMath(engine, true);
}
