#include "events/ctouchevent.h"

#include "core/logger.h"

CTouchEventScale::CTouchEventScale(EventType scaleEventType, const CPointx<int>& pos, float scale)
    : CTouchEvent(scaleEventType, pos), m_scale(scale)
{
    if (!(scaleEventType == EventType::TouchScaleBegan || scaleEventType == EventType::TouchScale
          || scaleEventType == EventType::TouchScaleEnded))
        triggerAssertion("scaleEventType == EventType::TouchScaleBegan || scaleEventType == EventType::TouchScale || "
                         "scaleEventType == EventType::TouchScaleEnded",
                         "CTouchEventScale::CTouchEventScale(EventType, const CPointx<int>&, float)",
                         "src/events/ctouchevent", __LINE__);
}
