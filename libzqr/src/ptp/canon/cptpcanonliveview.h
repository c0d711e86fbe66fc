#pragma once
// The parser of one Canon viewfinder-data block: a sequence of length-and-type records
// holding the frame picture, the zoom factor and the zoom position.

#include "ptp/cptpliveview.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CCameraPtp;
class CCameraPtpCanon;

class CPtpCanonLiveView : public CPTPLiveView
{
public:
    // Record types read; every other type is skipped.
    enum RecordType : uint32_t
    {
        rtEnd = 0,
        rtImage = 1,
        rtZoom = 4,
        rtZoomPosition = 5,
        rtRawImage = 9,
    };
    static constexpr uint32_t kHeaderSize = 8;

    // Keeps the camera when it is a Canon camera: its largest image size and the rotation
    // of its images shape the frame.
    explicit CPtpCanonLiveView(const std::shared_ptr<CCameraPtp>& camera);
    // A parser without camera that uses the given picture size and rotation.
    CPtpCanonLiveView(const CSize& picSize, CCameraLV::Rotation rotation);
    ~CPtpCanonLiveView() override;

    // The picture and its kind; an empty block leaves the record unchanged. The rotation is
    // left to the caller.
    void makeLvInfo(CCameraLV::LiveViewInfo& info) const override;
    // The camera's largest image size; (0, 0) when the camera is gone.
    CSize picSize() const override;
    // Parses the kept block.
    void parseLvInfo() override;
    uint32_t lvHeaderSize() const override { return kHeaderSize; }
    void makePrivateLvInfo(CCameraLV::LiveViewInfo&) const override {}

    // The zoom factor the camera reported (1, 5 or 10); 0 without a zoom record.
    int32_t zoomFactor() const { return int32_t(m_lvZoom); }
    const CByteArray& image() const { return m_lvImage; }
    bool rawFrame() const { return m_rawFrame; }
    // Records read before the parse ended.
    size_t recordsRead() const { return m_recordsRead; }

private:
    CByteArray m_lvImage;
    bool m_rawFrame = false;
    std::weak_ptr<CCameraPtpCanon> m_camera;
    bool m_fixedGeometry = false;
    CSize m_fixedPicSize;
    size_t m_recordsRead = 0;
};
