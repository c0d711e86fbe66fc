#pragma once
// A location provider over Qt Positioning: the platform's default position source (or one
// given to it), with a fix every update interval, delivered on the owner's thread.

#include "utilities/clocationprovider.h"

#include <memory>

class QGeoPositionInfo;
class QGeoPositionInfoSource;

class CLocationProvider_Qt : public CLocationProviderImplementationBase
{
public:
    // Takes over `source`; without one the platform's default source is asked for when
    // updates first start, and there may be none (the provider then never starts).
    explicit CLocationProvider_Qt(QGeoPositionInfoSource* source = nullptr);
    ~CLocationProvider_Qt() override;

    // `interval` in seconds.
    void startUpdates(unsigned int interval) override;
    void stopUpdates() override;

    bool hasSource() const { return m_source != nullptr; }

private:
    bool ensureSource();
    void connectSource();
    void positionUpdated(const QGeoPositionInfo& info);

    bool m_askedForDefault = false;

    std::unique_ptr<QGeoPositionInfoSource> m_source;
};
