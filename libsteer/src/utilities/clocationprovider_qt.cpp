#include "utilities/clocationprovider_qt.h"

#include "core/logger.h"
#include "core/logfunction.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

float attributeOf(const QGeoPositionInfo& info, QGeoPositionInfo::Attribute attribute, float unknown)
{
    if (!info.hasAttribute(attribute))
        return unknown;
    const qreal value = info.attribute(attribute);
    return std::isfinite(value) ? static_cast<float>(value) : unknown;
}

} // namespace

CLocationProvider_Qt::CLocationProvider_Qt(QGeoPositionInfoSource* source) : m_source(source)
{
    if (m_source)
        connectSource();
}

bool CLocationProvider_Qt::ensureSource()
{
    if (m_source)
        return true;
    if (m_askedForDefault)
        return false;
    // Asked for only when geotagging is switched on: the platform's plugins (GeoClue over
    // D-Bus, a serial NMEA receiver) are loaded then, not at every start of the program.
    m_askedForDefault = true;
    m_source.reset(QGeoPositionInfoSource::createDefaultSource(nullptr));
    if (!m_source) {
        Logger() << QR_LOG_FUNCTION
                 << "No position source on this system; geotags cannot be written";
        return false;
    }
    connectSource();
    return true;
}

void CLocationProvider_Qt::connectSource()
{
    QObject::connect(m_source.get(), &QGeoPositionInfoSource::positionUpdated,
                     [this](const QGeoPositionInfo& info) { positionUpdated(info); });
    // No fix within the interval: the last one is too old to trust.
    QObject::connect(m_source.get(), &QGeoPositionInfoSource::updateTimeout, [this] { locationOutdated(); });
}

CLocationProvider_Qt::~CLocationProvider_Qt()
{
    if (m_source)
        QObject::disconnect(m_source.get(), nullptr, nullptr, nullptr);
}

void CLocationProvider_Qt::startUpdates(unsigned int interval)
{
    if (!ensureSource())
        return;
    const unsigned int seconds = std::min(interval, 86400u);
    m_source->setUpdateInterval(static_cast<int>(seconds * 1000u));
    m_source->startUpdates();
    m_interval = interval;
    startedStateChanged(true);
}

void CLocationProvider_Qt::stopUpdates()
{
    if (m_source)
        m_source->stopUpdates();
    startedStateChanged(false);
}

void CLocationProvider_Qt::positionUpdated(const QGeoPositionInfo& info)
{
    const QGeoCoordinate where = info.coordinate();
    if (!where.isValid())
        return;
    const float altitude = where.type() == QGeoCoordinate::Coordinate3D && std::isfinite(where.altitude())
        ? static_cast<float>(where.altitude())
        : Location::kUnknownAltitude;
    const int64_t time = info.timestamp().isValid() ? info.timestamp().toSecsSinceEpoch() : 0;
    // An accuracy the source does not know is passed on as not a number: tagged, not warned about.
    locationReceived(attributeOf(info, QGeoPositionInfo::HorizontalAccuracy, std::numeric_limits<float>::quiet_NaN()),
                     altitude, attributeOf(info, QGeoPositionInfo::VerticalAccuracy, -1.0f),
                     static_cast<float>(where.latitude()), static_cast<float>(where.longitude()),
                     attributeOf(info, QGeoPositionInfo::GroundSpeed, -1.0f), time);
}
