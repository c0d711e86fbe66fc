#include "ptp/cptpliveview.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "cptpdatareader.h"
#include "ptp/ccameraptp.h"

#include <cstring>

namespace {
const char* const kLvHeaderFile = "src/ptp/cptpliveview";
// A model number no name maps to; it is still read in the older layout.
constexpr int32_t kModel27 = 27;
} // namespace

// ---------------------------------------------------------------------------------------
// Base reader

void CPTPLiveView::assignLvObject(const CByteArray& data)
{
    m_data = data;
    parseLvInfo();
}

void CPTPLiveView::makeLvInfo(CCameraLV::LiveViewInfo& info) const
{
    if (m_data.isEmpty() || !headerValid()) {
        return;
    }
    const size_t size = m_data.getSize();
    const size_t header = lvHeaderSize();
    if (size < header) {
        return;
    }
    info.image = CByteArray(static_cast<const uint8_t*>(m_data.getData()) + header, size - header);
    info.rotation = m_rotation;
    makePrivateLvInfo(info);
}

// ---------------------------------------------------------------------------------------
// Nikon reader

bool CPTPNikonLiveView::usesOldLayout(int32_t model)
{
    switch (model) {
    case cmNikonD90:
    case cmNikonD300:
    case cmNikonD300s:
    case cmNikonD700:
    case cmNikonD5000:
    case cmNikonD5100:
    case cmNikonD7000:
    case cmNikonD800:
    case cmNikonD3:
    case cmNikonD3s:
    case cmNikonD3x:
    case cmNikonD4:
    case kModel27:
        return true;
    default:
        return false;
    }
}

uint32_t CPTPNikonLiveView::fixedHeaderSize(int32_t model)
{
    switch (model) {
    case cmNikonD90:
    case cmNikonD5000:
    case cmNikonD3s:
        return 128;
    case cmNikonD300:
    case cmNikonD300s:
    case cmNikonD700:
    case cmNikonD3:
    case cmNikonD3x:
        return 64;
    default:
        return usesOldLayout(model) ? 384 : 0;
    }
}

CPTPNikonLiveView::CPTPNikonLiveView(const std::shared_ptr<CCameraPtp>& camera)
{
    if (camera) {
        setModel(int32_t(camera->model()));
    }
}

CPTPNikonLiveView::CPTPNikonLiveView(int32_t cameraModel)
{
    setModel(cameraModel);
}

void CPTPNikonLiveView::setModel(int32_t model)
{
    m_bOldLiveViewDataFormat = usesOldLayout(model);
    m_fixedHeaderSize = fixedHeaderSize(model);
    m_lvHeaderSize = m_fixedHeaderSize;
}

void CPTPNikonLiveView::parseLvInfo()
{
    m_headerValid = false;
    const size_t size = m_data.getSize();
    CPtpDataReader reader(m_data.getData(), size);

    m_lvHeaderSize = m_fixedHeaderSize;
    uint64_t header = m_fixedHeaderSize;
    uint64_t block = 0;
    if (header == 0) {
        if (m_bOldLiveViewDataFormat) {
            triggerAssertion("!m_bOldLiveViewDataFormat", QR_ASSERT_FUNCTION, kLvHeaderFile, __LINE__);
        }
        uint32_t length = 0;
        if (!reader.u32be(length)) {
            Logger() << QR_LOG_FUNCTION << "frame of" << uint64_t(size) << "bytes has no header length; dropped";
            return;
        }
        // 64-bit, so that a camera-supplied length near 4 GiB cannot wrap to a small header.
        header = uint64_t(kNewLayoutPrefix) + length;
        block = kNewLayoutPrefix;
    } else if (!m_bOldLiveViewDataFormat) {
        block = kNewLayoutPrefix;
    }
    if (header < block + kInfoBlockSize || header > size) {
        Logger() << QR_LOG_FUNCTION << "frame of" << uint64_t(size) << "bytes is too short for its header of" << header
                 << "bytes; dropped";
        return;
    }
    m_lvHeaderSize = uint32_t(header);

    uint16_t v[10] = {};
    reader.seek(size_t(block + 4));
    for (uint16_t& field : v) {
        reader.u16be(field);
    }
    uint8_t tail[3] = {};
    reader.seek(size_t(block + 28));
    reader.u8(tail[0]);
    reader.u8(tail[1]);
    reader.u8(tail[2]);
    if (reader.failed()) {
        // Not reachable once the header holds the block; kept so a change above cannot
        // turn into a read past the object.
        Logger() << QR_LOG_FUNCTION << "frame header unreadable; dropped";
        return;
    }
    m_picSize = CSize(v[0], v[1]);
    m_displayAreaSize = CSize(v[2], v[3]);
    // v[4] and v[5] are block bytes 12-15, not used.
    m_frameSize = CSize(v[6], v[7]);
    m_zoomPos = CPoint(v[8], v[9]);
    switch (tail[1]) {
    case 2:
        m_rotation = CCameraLV::rt90;
        break;
    case 1:
        m_rotation = CCameraLV::rt270;
        break;
    default:
        m_rotation = CCameraLV::rtNone;
        break;
    }
    m_focusDriving = tail[2] == 1;
    m_headerValid = true;
}

void CPTPNikonLiveView::makePrivateLvInfo(CCameraLV::LiveViewInfo& info) const
{
    info.focusDriving = m_focusDriving;
    info.frameFormat = 0;
}
