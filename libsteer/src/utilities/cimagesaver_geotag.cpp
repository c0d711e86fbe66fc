#include "utilities/cimagesaver.h"

#include "cexiv.h"
#include "core/capplication.h"
#include "core/cbytearray.h"
#include "core/cmessageshower.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "core/zqvariant.h"
#include "io/exclusivefile.h"
#include "utilities/cimagesaver_p.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr float kGoodAccuracy = 50.0f;
constexpr double kMinutesPerDegree = 60.0;

CString twoDigits(int value)
{
    return CString(static_cast<uint64_t>(value < 0 ? 0 : value), 2, 10, '0');
}

bool utcFields(int64_t time, struct tm& out)
{
    const time_t t = static_cast<time_t>(time);
    return ::gmtime_r(&t, &out) != nullptr;
}

void showLowAccuracyWarning(float accuracy)
{
    const CString detail = accuracy == Location::kOutdatedAccuracy
        ? CApplication::translate("CC_Geotagging_Coordinates_Outdated")
        : CString(static_cast<int>(accuracy)) + "m";
    CMessageShower::showBalloon(CApplication::translate("CC_Geotagging_Low_Accuracy_Warning").arg(detail),
                                CMessageShower::mtWarning);
}

std::vector<ZQVariant> degreesAndMinutes(double degrees)
{
    const double whole = std::trunc(degrees);
    return {ZQVariant(whole), ZQVariant((degrees - whole) * kMinutesPerDegree), ZQVariant(0)};
}

bool startsLikeJpegOrTiff(const CString& fileName)
{
    unsigned char head[4] = {};
    const int fd = ::open(fileName.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof head))
        return false;
    const bool jpeg = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    const bool tiff = (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0)
                   || (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42);
    return jpeg || tiff;
}

} // namespace

namespace imagesaver {

GeotagPlan planGeotag(const CString& lowerExtension)
{
    GeotagPlan plan;
    // The provider is asked first: without a started one the settings file is not read.
    const std::shared_ptr<CLocationProviderImplementationBase> provider = installedLocationProvider();
    if (!provider || !provider->isStarted())
        return plan;
    const int mode = CSettings(false).value("Preferences/ImageSaving/GeoTaggingMode", ZQVariant(0)).toInt32();
    if (mode == 0)
        return plan;

    const Location location = provider->location();
    const float direction = provider->azimuth();
    if (location.latitude == 0.0f || location.longitude == 0.0f) {
        if (CImageSaver::m_bPreviousAccuracyWasHigh) {
            CImageSaver::m_bPreviousAccuracyWasHigh = false;
            showLowAccuracyWarning(location.accuracy);
        }
        return plan;
    }
    if (location.accuracy > kGoodAccuracy) {
        if (CImageSaver::m_bPreviousAccuracyWasHigh) {
            CImageSaver::m_bPreviousAccuracyWasHigh = false;
            showLowAccuracyWarning(location.accuracy);
        }
    } else if (location.accuracy <= kGoodAccuracy && !CImageSaver::m_bPreviousAccuracyWasHigh) {
        CMessageShower::showBalloon(CApplication::translate("CC_Geotagging_Accuracy_Is_Ok"), CMessageShower::mtInfo);
        CImageSaver::m_bPreviousAccuracyWasHigh = true;
    }

    plan.location = location;
    plan.direction = direction;
    const bool exifType = lowerExtension == CString("jpg") || lowerExtension == CString("jpeg")
                       || lowerExtension == CString("tiff") || lowerExtension == CString("tif");
    plan.kind = mode == 1 && exifType ? GeotagPlan::Exif : GeotagPlan::Sidecar;
    return plan;
}

} // namespace imagesaver

void CImageSaver::saveLocationToExif(const CString& fileName, const Location& location, float direction)
{
    CMetadata metadata;
    // A picture without any EXIF block yet (not every writer makes one) gets a new one.
    if (!metadata.load(fileName) && !startsLikeJpegOrTiff(fileName)) {
        triggerAssertion_x("metadata.load(fileName)", CString("Error loading metadata for ") + fileName, QR_ASSERT_FUNCTION,
                           imagesaver::kSaverSource, 60);
        return;
    }
    const CString prefix("Exif.GPSInfo.");
    bool chain = true;
    auto link = [&](const char* tag, const auto& value, CExiv::ExifTypeId type) {
        if (chain)
            chain = metadata.setTag(prefix + tag, value, type);
    };

    link("GPSVersionID", std::vector<ZQVariant>{ZQVariant(2), ZQVariant(2), ZQVariant(0), ZQVariant(0)},
         CExiv::etUnsignedByte);
    link("GPSLatitudeRef", ZQVariant(location.latitude < 0 ? "S" : "N"), CExiv::etAsciiString);
    link("GPSLongitudeRef", ZQVariant(location.longitude < 0 ? "W" : "E"), CExiv::etAsciiString);
    link("GPSLatitude", degreesAndMinutes(std::fabs(static_cast<double>(location.latitude))),
         CExiv::etUnsignedRational);
    link("GPSLongitude", degreesAndMinutes(std::fabs(static_cast<double>(location.longitude))),
         CExiv::etUnsignedRational);
    if (location.altitude > Location::kUnknownAltitude) {
        link("GPSAltitudeRef", ZQVariant(location.altitude < 0 ? 1 : 0), CExiv::etUnsignedByte);
        link("GPSAltitude", ZQVariant(std::fabs(location.altitude)), CExiv::etUnsignedRational);
    }
    // An unknown direction (negative) cannot be written as an unsigned rational: it is left out.
    if (direction >= 0.0f) {
        metadata.setTag(prefix + "GPSImgDirection", ZQVariant(direction), CExiv::etUnsignedRational);
        metadata.setTag(prefix + "GPSImgDirectionRef", ZQVariant("M"), CExiv::etAsciiString);
    }
    struct tm utc {};
    if (location.time != 0 && utcFields(location.time, utc)) {
        link("GPSTimeStamp", std::vector<ZQVariant>{ZQVariant(utc.tm_hour), ZQVariant(utc.tm_min), ZQVariant(utc.tm_sec)},
             CExiv::etUnsignedRational);
        // EXIF writes the date as "YYYY:MM:DD".
        link("GPSDateStamp",
             ZQVariant(CString(utc.tm_year + 1900) + ":" + twoDigits(utc.tm_mon + 1) + ":" + twoDigits(utc.tm_mday)),
             CExiv::etAsciiString);
    }
    link("GPSMapDatum", ZQVariant("WGS-84"), CExiv::etAsciiString);

    if (!chain) {
        triggerAssertion_u("Error setting metadata", QR_ASSERT_FUNCTION, imagesaver::kSaverSource, 107);
        return;
    }
    if (!metadata.save(fileName))
        triggerAssertion_x("metadata.save(fileName)", "Error saving metadata", QR_ASSERT_FUNCTION, imagesaver::kSaverSource, 105);
}

CString CImageSaver::xmpPacket(const Location& location, float direction)
{
    auto element = [](const char* tag, const CString& value) {
        return CString("<exif:") + tag + ">" + value + "</exif:" + tag + ">";
    };
    const double latitude = location.latitude;
    const double longitude = location.longitude;
    CString lines[7];
    lines[0] = element("GPSLatitude", Location::degreesToDegreesAndMinutesStr(std::fabs(latitude))
                                          + (latitude < 0 ? "S" : "N"));
    lines[1] = element("GPSLongitude", Location::degreesToDegreesAndMinutesStr(std::fabs(longitude))
                                           + (longitude < 0 ? "W" : "E"));
    if (location.altitude > Location::kUnknownAltitude) {
        lines[2] = element("GPSAltitude", CString(std::fabs(location.altitude)));
        // 0 at and above sea level, 1 below it, as in EXIF.
        lines[3] = element("GPSAltitudeRef", CString(location.altitude < 0 ? 1 : 0));
    }
    if (direction >= 0.0f)
        lines[4] = element("GPSImgDirection", CString(direction));
    lines[5] = CString("<exif:GPSImgDirectionRef>M</exif:GPSImgDirectionRef>");
    struct tm utc {};
    if (location.time != 0 && utcFields(location.time, utc))
        lines[6] = element("GPSTimeStamp", CString(utc.tm_year + 1900) + "-" + twoDigits(utc.tm_mon + 1) + "-"
                                               + twoDigits(utc.tm_mday) + "T" + twoDigits(utc.tm_hour) + ":"
                                               + twoDigits(utc.tm_min) + ":" + twoDigits(utc.tm_sec) + "Z");

    CString packet("<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?> \n"
                   "   <x:xmpmeta xmlns:x='adobe:ns:meta/'> \n"
                   "      <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'> \n"
                   "\n"
                   "\t\t <rdf:Description rdf:about='' \n"
                   "\t\t xmlns:exif='http://ns.adobe.com/exif/1.0/'> \n");
    for (const CString& line : lines)
        packet += CString("\t\t\t") + line + " \n";
    packet += "\t\t\t<exif:GPSMapDatum>WGS-84</exif:GPSMapDatum> \n"
              "\t\t\t<exif:GPSVersionID>2.2.0.0</exif:GPSVersionID> \n"
              "\t\t </rdf:Description> \n"
              "\t\t \n"
              "\t  </rdf:RDF> \n"
              "   </x:xmpmeta> \n"
              "<?xpacket end='w'?>";
    return packet;
}

bool CImageSaver::saveLocationToXMP(const Location& location, const CString& name, float direction)
{
    const std::string target = (name + ".xmp").toStdString();
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);

    // Written beside the image under a fresh name, then renamed over any older sidecar: the
    // rename replaces a planted link instead of writing through it.
    const exclusivefile::Created created =
        exclusivefile::create(AT_FDCWD, folder + ".qrxmp-", std::string(), O_WRONLY, 0666);
    if (created.fd < 0)
        return false;
    const int fd = created.fd;
    const std::string& staging = created.name;

    // The packet ends with its closing processing instruction: no terminating zero byte.
    const std::string bytes = xmpPacket(location, direction).toStdString();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += static_cast<size_t>(written);
    }
    const bool closed = ::close(fd) == 0;
    if (done != bytes.size() || !closed) {
        triggerAssertion("xmpFile.writeByteArray(xmpData) == (int)xmpData.getSize()", QR_ASSERT_FUNCTION,
                         imagesaver::kSaverSource, 181);
        ::unlink(staging.c_str());
        return false;
    }
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        Logger() << QR_LOG_FUNCTION << "Cannot write" << CString(target);
        ::unlink(staging.c_str());
        return false;
    }
    return true;
}
