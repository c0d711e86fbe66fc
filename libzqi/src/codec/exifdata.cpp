#include "exifdata_p.h"

#include "codeclimits_p.h"

#include <cmath>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <mutex>
#include <numeric>

namespace zqi::codec {

namespace {

void setUpExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // exiv2 writes its own warnings to stderr; broken metadata is reported by
        // the callers instead.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

Exiv2::URational toRational(double v)
{
    if (!std::isfinite(v) || v < 0)
        return {0, 1};
    if (v == std::floor(v) && v < 4.0e9)
        return {static_cast<uint32_t>(v), 1};
    uint32_t den = 10000;
    while (v * den > 4.0e9 && den > 1)
        den /= 10;
    uint32_t num = static_cast<uint32_t>(std::llround(v * den));
    const uint32_t g = std::gcd(num, den);
    if (g > 1) {
        num /= g;
        den /= g;
    }
    return {num, den};
}

} // namespace

struct ExifBlock::Data {
    Exiv2::ExifData exif;
};

ExifBlock::ExifBlock() : d(std::make_unique<Data>()) {}
ExifBlock::~ExifBlock() = default;
ExifBlock::ExifBlock(const ExifBlock& other) : d(std::make_unique<Data>(*other.d)) {}
ExifBlock& ExifBlock::operator=(const ExifBlock& other)
{
    if (this != &other)
        *d = *other.d;
    return *this;
}

bool ExifBlock::readFromData(std::span<const uint8_t> data)
{
    setUpExiv2();
    d->exif.clear();
    if (data.size() < 4)
        return false;
    try {
        auto image = Exiv2::ImageFactory::open(data.data(), static_cast<long>(data.size()));
        if (!image.get())
            return false;
        image->readMetadata();
        d->exif = image->exifData();
    } catch (const std::exception& e) {
        logLine(std::string("EXIF not readable: ") + e.what());
        d->exif.clear();
        return false;
    }
    return !d->exif.empty();
}

bool ExifBlock::readFromFile(const std::string& path)
{
    setUpExiv2();
    d->exif.clear();
    try {
        auto image = Exiv2::ImageFactory::open(path);
        if (!image.get())
            return false;
        image->readMetadata();
        d->exif = image->exifData();
    } catch (const std::exception& e) {
        logLine(std::string("EXIF not readable: ") + e.what());
        d->exif.clear();
        return false;
    }
    return !d->exif.empty();
}

bool ExifBlock::writeToFile(const std::string& path) const
{
    setUpExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(path);
        if (!image.get())
            return false;
        image->readMetadata();
        image->setExifData(d->exif);
        image->writeMetadata();
    } catch (const std::exception& e) {
        logLine(std::string("EXIF not written: ") + e.what());
        return false;
    }
    return true;
}

bool ExifBlock::empty() const
{
    return d->exif.empty();
}

void ExifBlock::clear()
{
    d->exif.clear();
}

int ExifBlock::orientation() const
{
    auto it = d->exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == d->exif.end() || it->count() < 1)
        return 0;
    const long v = it->toLong(0);
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 0;
}

bool ExifBlock::has(const std::string& key) const
{
    try {
        return d->exif.findKey(Exiv2::ExifKey(key)) != d->exif.end();
    } catch (const std::exception&) {
        return false;
    }
}

std::string ExifBlock::value(const std::string& key) const
{
    try {
        auto it = d->exif.findKey(Exiv2::ExifKey(key));
        if (it == d->exif.end())
            return {};
        return it->print(&d->exif);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::pair<std::string, std::string>> ExifBlock::allTags() const
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& datum : d->exif) {
        try {
            out.emplace_back(datum.key(), datum.toString());
        } catch (const std::exception&) {
        }
    }
    return out;
}

bool ExifBlock::setTag(const std::string& key, const std::vector<ExifComponent>& values, int typeId)
{
    setUpExiv2();
    if (values.empty())
        return false;
    try {
        Exiv2::ExifKey exifKey(key);
        // Exiv2 hands its values out in a std::auto_ptr, which is deprecated: the value is
        // held in a std::unique_ptr at once.
        const auto create = [](Exiv2::TypeId type) {
            return std::unique_ptr<Exiv2::Value>(Exiv2::Value::create(type).release());
        };
        std::unique_ptr<Exiv2::Value> value;
        switch (typeId) {
        case Exiv2::asciiString: {
            std::string text;
            for (const auto& c : values)
                text += c.kind == ExifComponent::Text ? c.text : std::to_string(c.integer);
            value = create(Exiv2::asciiString);
            value->read(text);
            break;
        }
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
        case Exiv2::signedShort:
        case Exiv2::signedLong: {
            value = create(static_cast<Exiv2::TypeId>(typeId));
            std::string text;
            for (const auto& c : values) {
                if (c.kind == ExifComponent::Text)
                    return false;
                const int64_t v = c.kind == ExifComponent::Real ? static_cast<int64_t>(c.real) : c.integer;
                text += (text.empty() ? "" : " ") + std::to_string(v);
            }
            if (value->read(text) != 0)
                return false;
            break;
        }
        case Exiv2::unsignedRational: {
            auto rational = std::make_unique<Exiv2::URationalValue>();
            for (const auto& c : values) {
                if (c.kind == ExifComponent::Text)
                    return false;
                rational->value_.push_back(toRational(c.kind == ExifComponent::Real ? c.real
                                                                                   : static_cast<double>(c.integer)));
            }
            value.reset(rational.release());
            break;
        }
        default:
            return false;
        }
        d->exif[key].setValue(value.get());
        (void)exifKey;
    } catch (const std::exception& e) {
        logLine(std::string("EXIF tag not set: ") + key + ": " + e.what());
        return false;
    }
    return true;
}

std::vector<uint8_t> ExifBlock::thumbnail() const
{
    try {
        Exiv2::ExifThumbC thumb(d->exif);
        Exiv2::DataBuf buf = thumb.copy();
        if (buf.size_ <= 0 || !buf.pData_)
            return {};
        return std::vector<uint8_t>(buf.pData_, buf.pData_ + buf.size_);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace zqi::codec
