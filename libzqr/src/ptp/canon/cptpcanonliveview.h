#pragma once
// The parser of one Canon viewfinder-data block: a sequence of length-and-type records
// holding the frame picture, the zoom factor and the zoom position.

#include "ccameralv.h"
#include "core/cbytearray.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CCameraPtp;
class CCameraPtpCanon;

class CPtpCanonLiveView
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
    static constexpr size_t kHeaderSize = 8;

    struct Size
    {
        int32_t width = 0;
        int32_t height = 0;
        bool operator==(const Size& o) const { return width == o.width && height == o.height; }
    };
    struct Point
    {
        int32_t x = 0;
        int32_t y = 0;
        bool operator==(const Point& o) const { return x == o.x && y == o.y; }
        bool operator!=(const Point& o) const { return !(*this == o); }
    };

    // Keeps the camera when it is a Canon camera: its largest image size and the rotation
    // of its images shape the frame.
    explicit CPtpCanonLiveView(const std::shared_ptr<CCameraPtp>& camera);
    // A parser without camera that uses the given picture size and rotation.
    CPtpCanonLiveView(Size picSize, int32_t rotation);
    virtual ~CPtpCanonLiveView();

    // Keeps the block and parses it.
    void assignLvObject(const CByteArray& block);
    // The picture and its kind; an empty block leaves the record unchanged.
    void makeLvInfo(CCameraLV::LiveViewInfo& info) const;

    int32_t rotation() const { return m_rotation; }
    int32_t zoom() const { return m_zoom; }
    Point zoomPos() const { return m_zoomPos; }
    Size displayAreaSize() const { return m_displayAreaSize; }
    Size frameSize() const { return m_frameSize; }
    Size picSize() const;
    size_t lvHeaderSize() const { return kHeaderSize; }
    const CByteArray& image() const { return m_lvImage; }
    bool rawFrame() const { return m_rawFrame; }
    // Records read before the parse ended.
    size_t recordsRead() const { return m_recordsRead; }

    // Parses the kept block.
    void parseLvInfo();

private:
    CByteArray m_block;
    CByteArray m_lvImage;
    bool m_rawFrame = false;
    std::weak_ptr<CCameraPtpCanon> m_camera;
    bool m_fixedGeometry = false;
    Size m_fixedPicSize;
    int32_t m_zoom = 0;
    Point m_zoomPos;
    Size m_displayAreaSize;
    Size m_frameSize;
    int32_t m_rotation = 0;
    size_t m_recordsRead = 0;
};
