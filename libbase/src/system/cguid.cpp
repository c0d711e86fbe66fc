#include "system/cguid.h"

#include "system/cguid_p.h"

#include <QUuid>

namespace {
CString newGuidText()
{
    const QByteArray text = QUuid::createUuid().toString().toUtf8();
    return CString(text.constData(), text.size());
}
} // namespace

CGuid::CGuid()
    : d(std::make_shared<const CGuidPrivate>(newGuidText()))
{
}

CGuid::CGuid(const CString& text)
    : d(std::make_shared<const CGuidPrivate>(text))
{
}

CGuid::CGuid(const CGuid& other) = default;
CGuid& CGuid::operator=(const CGuid& other) = default;
CGuid::~CGuid() = default;

bool CGuid::operator==(const CGuid& other) const
{
    if (d == other.d)
        return true;
    return d->m_text.toLower() == other.d->m_text.toLower();
}

CString CGuid::guidString() const
{
    return d->m_text;
}
