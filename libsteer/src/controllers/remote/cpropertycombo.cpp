#include "controllers/remote/cpropertycombo.h"

#include "ccameraproperties.h"
#include "core/capplication.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"

namespace propertycombo {

int32_t ordinalOfId(const CCameraPropBase& prop, uint32_t valueId)
{
    const int32_t count = prop.numItems();
    for (int32_t i = 0; i < count; ++i) {
        if (prop.itemId(i) == valueId)
            return i;
    }
    return -1;
}

CString displayText(const CString& name)
{
    if (!name.contains(CString("CC_")) && !name.contains(CString("ALS_")))
        return name;
    const CString translated = CApplication::translate(name);
    if (translated != name)
        return translated;
    const CString key = CString("CC_") + name;
    const CString prefixed = CApplication::translate(key);
    return prefixed != key ? prefixed : name;
}

CString prefixedText(const CString& name)
{
    const CString key = CString("CC_") + name;
    const CString prefixed = CApplication::translate(key);
    return prefixed != key ? prefixed : CApplication::translate(name);
}

CString valueName(const CCameraPropBase& prop, uint32_t valueId)
{
    const int32_t ordinal = ordinalOfId(prop, valueId);
    if (ordinal >= 0)
        return prop.itemName(ordinal);
    return CString("Unknown value - ID %1").arg(CString::fromNumber(valueId));
}

bool setPropertyProgram(const std::shared_ptr<CProgramCreator>& creator, const CCameraPropBase& prop,
                        enPropType kind, uint32_t valueId, const CCallback<>& ended)
{
    const std::shared_ptr<CCameraProgram> program = creator ? creator->createDefaultProgram() : nullptr;
    if (!program)
        return false;
    program->setComment(CString("Set property ") + CCameraProperties::propertyName(kind) + CString(" to ")
                        + valueName(prop, valueId));
    program->setProperty(kind, valueId);
    if (!ended.isEmpty())
        program->addEndedCallback(ended);
    return program->execAsync() == 0;
}

} // namespace propertycombo
