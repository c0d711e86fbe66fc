#pragma once
// The interface of a settings store kept by the operating system or the toolkit.

#include "core/zqvariant.h"

class CSettingsOs
{
public:
    virtual ~CSettingsOs();
    virtual void setValue(const char* key, const ZQVariant& value) = 0;
    virtual ZQVariant value(const char* key, const ZQVariant& defaultValue) const = 0;
    virtual bool wipe() = 0;
};
