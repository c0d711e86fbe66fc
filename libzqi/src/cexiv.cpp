#include "cexiv.h"

#include "codec/exifdata_p.h"
#include "core/cbytearray.h"
#include "core/zqvariant.h"
#include "io/ciodevice.h"

#include <span>

namespace {

std::span<const uint8_t> bytesOf(const CByteArrayRef& data)
{
    return {static_cast<const uint8_t*>(data.getData()), data.getData() ? data.getSize() : 0};
}

bool toComponent(const ZQVariant& value, zqi::codec::ExifComponent& out)
{
    switch (value.type()) {
    case ZQVariant::Int:
    case ZQVariant::UInt:
    case ZQVariant::Bool:
        out.kind = zqi::codec::ExifComponent::Integer;
        out.integer = value.toInt64();
        return true;
    case ZQVariant::Double:
        out.kind = zqi::codec::ExifComponent::Real;
        out.real = value.toDouble();
        return true;
    case ZQVariant::String:
        out.kind = zqi::codec::ExifComponent::Text;
        out.text = value.toString().toStdString();
        return true;
    default:
        return false;
    }
}

} // namespace

CExiv::CExiv() : m_block(std::make_unique<zqi::codec::ExifBlock>()) {}

CExiv::CExiv(const CExiv& other) : m_block(std::make_unique<zqi::codec::ExifBlock>(*other.m_block)) {}

CExiv& CExiv::operator=(const CExiv& other)
{
    if (this != &other)
        *m_block = *other.m_block;
    return *this;
}

CExiv::~CExiv() = default;

bool CExiv::load(const CString& path)
{
    return m_block->readFromFile(path.toStdString());
}

bool CExiv::load(const CByteArray& data)
{
    return load(static_cast<const CByteArrayRef&>(data));
}

bool CExiv::load(const CByteArrayRef& data)
{
    return m_block->readFromData(bytesOf(data));
}

bool CExiv::load(CIODevice& device)
{
    const int64_t start = device.pos();
    const CByteArray data = device.readTheRest();
    device.seek(start);
    return load(data);
}

bool CExiv::empty() const
{
    return m_block->empty();
}

void CExiv::clear()
{
    m_block->clear();
}

int CExiv::getImageOrientation() const
{
    return m_block->orientation();
}

std::map<CString, CString> CExiv::allTags() const
{
    std::map<CString, CString> out;
    for (const auto& [key, value] : m_block->allTags())
        out[CString(key)] = CString(value);
    return out;
}

bool CExiv::setTag(const CString& key, const ZQVariant& value, ExifTypeId type)
{
    return setTag(key, std::vector<ZQVariant>{value}, type);
}

bool CExiv::setTag(const CString& key, const std::vector<ZQVariant>& values, ExifTypeId type)
{
    std::vector<zqi::codec::ExifComponent> components(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        if (!toComponent(values[i], components[i]))
            return false;
    }
    return m_block->setTag(key.toStdString(), components, static_cast<int>(type));
}

bool CExiv::save(const CString& path) const
{
    return m_block->writeToFile(path.toStdString());
}

CString CMetadata::tagValue(TagType type) const
{
    static const char* const kLens[] = {"Exif.Photo.LensModel", "Exif.CanonCs.LensType", "Exif.NikonLd3.LensIDNumber",
                                        "Exif.NikonLd2.LensIDNumber", "Exif.Nikon3.Lens"};
    static const char* const kFocal[] = {"Exif.Photo.FocalLength", "Exif.Image.FocalLength"};
    static const char* const kFocus[] = {"Exif.CanonFi.FocusDistanceUpper", "Exif.NikonLd3.FocusDistance",
                                         "Exif.NikonLd2.FocusDistance", "Exif.Photo.SubjectDistance",
                                         "Exif.CanonCs.FocusMode", "Exif.Nikon3.Focus"};
    auto first = [this](const auto& keys) {
        for (const char* key : keys) {
            const std::string v = block().value(key);
            if (!v.empty())
                return CString(v);
        }
        return CString();
    };
    switch (type) {
    case ttLensName: return first(kLens);
    case ttFocalLength: return first(kFocal);
    case ttFocusInfo: return first(kFocus);
    }
    return CString();
}
