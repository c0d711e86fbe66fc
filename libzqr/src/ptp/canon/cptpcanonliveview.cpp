#include "ptp/canon/cptpcanonliveview.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "cptpdatareader.h"
#include "ptp/canon/ccameraptpcanon.h"

namespace {
const char* const kFile = "src/ptp/canon/cptpcanonliveview";
}

CPtpCanonLiveView::CPtpCanonLiveView(const std::shared_ptr<CCameraPtp>& camera)
{
    if (!camera || !camera->isCanon()) {
        triggerAssertion("camera && camera->isCanon()",
                         QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    m_camera = std::dynamic_pointer_cast<CCameraPtpCanon>(camera);
}

CPtpCanonLiveView::CPtpCanonLiveView(const CSize& picSize, CCameraLV::Rotation rotation)
    : m_fixedGeometry(true), m_fixedPicSize(picSize)
{
    m_rotation = rotation;
}

CPtpCanonLiveView::~CPtpCanonLiveView() = default;

CSize CPtpCanonLiveView::picSize() const
{
    if (m_fixedGeometry) {
        return m_fixedPicSize;
    }
    std::shared_ptr<CCameraPtpCanon> camera = m_camera.lock();
    if (!camera) {
        triggerAssertion("camera.get()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return CSize(0, 0);
    }
    const CSizex<uint32_t> s = camera->maxImageSize();
    return CSize(int32_t(s.width()), int32_t(s.height()));
}

void CPtpCanonLiveView::makeLvInfo(CCameraLV::LiveViewInfo& info) const
{
    if (m_data.getSize() == 0) {
        return;
    }
    info.image = m_lvImage;
    info.frameFormat = m_rawFrame ? 1 : 0;
    makePrivateLvInfo(info);
}

void CPtpCanonLiveView::parseLvInfo()
{
    if (!m_fixedGeometry) {
        std::shared_ptr<CCameraPtpCanon> camera = m_camera.lock();
        if (!camera) {
            triggerAssertion("camera.get()", QR_ASSERT_FUNCTION, kFile, __LINE__);
            m_rotation = CCameraLV::rtNone;
        } else {
            m_rotation = CCameraLV::Rotation(uint32_t(camera->imgRotation()));
        }
    }
    const size_t size = m_data.getSize();
    if (size < 1) {
        return;
    }
    const uint8_t* base = reinterpret_cast<const uint8_t*>(m_data.getData());
    size_t pos = 0;
    // Every length is checked against the bytes left before anything of its record is
    // read; a record that ends exactly at the end of the block is whole and is used.
    while (size - pos >= kHeaderSize) {
        CPtpDataReader header(base + pos, size - pos);
        uint32_t length = 0, type = 0;
        header.u32(length);
        header.u32(type);
        if (length < kHeaderSize || size_t(length) > size - pos) {
            if (length >= kHeaderSize) {
                Logger() << QR_LOG_FUNCTION << "record of" << length << "bytes runs past the block of" << size << "bytes";
            }
            break;
        }
        const uint8_t* payload = base + pos + kHeaderSize;
        const size_t payloadSize = size_t(length) - kHeaderSize;
        CPtpDataReader body(payload, payloadSize);
        ++m_recordsRead;
        if (type == rtEnd) {
            break;
        }
        switch (type) {
        case rtImage:
        case rtRawImage:
            m_lvImage = CByteArray(reinterpret_cast<const char*>(payload), payloadSize);
            m_rawFrame = type == rtRawImage;
            break;
        case rtZoom: {
            uint32_t value = 0;
            if (!body.u32(value)) {
                break;
            }
            m_lvZoom = value;
            // Signed arithmetic on purpose: the geometry follows the camera's own sizes.
            const CSize p = picSize();
            if (int32_t(value) < 2) {
                m_displayAreaSize = p;
            } else {
                m_displayAreaSize = CSize(p.width() / 5, p.height() / 5);
            }
            m_frameSize = CSize(m_displayAreaSize.width() / 5, m_displayAreaSize.height() / 5);
            break;
        }
        case rtZoomPosition: {
            uint32_t x = 0, y = 0;
            if (body.u32(x) && body.u32(y)) {
                m_zoomPos = CPoint(int32_t(x), int32_t(y));
            }
            break;
        }
        default:
            break;
        }
        pos += length;
    }
}
