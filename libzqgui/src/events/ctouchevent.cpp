#include "events/ctouchevent.h"

#include "core/logger.h"
#include "core/assertfunction.h"

CTouchEventScale::CTouchEventScale(EventType scaleEventType, const CPointx<int>& pos, float scale)
    : CTouchEvent(scaleEventType, pos), m_scale(scale)
{
    if (!(scaleEventType == EventType::TouchScaleBegan || scaleEventType == EventType::TouchScale
          || scaleEventType == EventType::TouchScaleEnded))
        triggerAssertion("scaleEventType == EventType::TouchScaleBegan || scaleEventType == EventType::TouchScale || "
                         "scaleEventType == EventType::TouchScaleEnded",
                         QR_ASSERT_FUNCTION,
                         "src/events/ctouchevent", __LINE__);
}
