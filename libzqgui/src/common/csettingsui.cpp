#include "common/csettingsui.h"

#include "core/cexpressionparser.h"
#include "text/cstringlist.h"

void CSettingsUi::setValue(const CString& key, const ZQVariant& value)
{
    if (key.isEmpty())
        return;
    setValue(key.hash(), value);
}

void CSettingsUi::setValue(uint32_t key, const ZQVariant& value)
{
    if (key == 0)
        return;
    m_values[key] = value;
}

void CSettingsUi::clear()
{
    m_values.clear();
}

bool CSettingsUi::existValue(const CString& key) const
{
    return !key.isEmpty() && existValue(key.hash());
}

bool CSettingsUi::existValue(uint32_t key) const
{
    return m_values.find(key) != m_values.end();
}

ZQVariant CSettingsUi::value(const CString& key, const ZQVariant& defaultValue) const
{
    if (key.isEmpty())
        return ZQVariant();
    return value(key.hash(), defaultValue);
}

ZQVariant CSettingsUi::value(uint32_t key, const ZQVariant& defaultValue) const
{
    const auto it = m_values.find(key);
    return it == m_values.end() ? defaultValue : it->second;
}

CColorf CSettingsUi::value2Color(const ZQVariant& value)
{
    if (value.type() != ZQVariant::String)
        return CColorf();
    const CStringList parts = CStringList::splitString(value.toString(), CString(";"));
    if (parts.size() < 4)
        return CColorf();
    float channel[4];
    for (int i = 0; i < 4; ++i)
        channel[i] = float(CExpressionParser::parseNumericalExpression(parts[i], nullptr));
    return CColorf(channel[0], channel[1], channel[2], channel[3]);
}
