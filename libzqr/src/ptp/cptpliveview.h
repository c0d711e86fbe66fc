#pragma once
// Readers of live-view frame objects: a vendor header with the frame's geometry and state,
// followed by the JPEG picture. The base keeps the bytes and cuts the picture out; a
// vendor subclass parses its header.

#include "ccameralv.h"
#include "core/cbytearray.h"
#include "math/point.h"
#include "math/size.h"

#include <cstdint>
#include <memory>

class CCameraPtp;

class CPTPLiveView
{
public:
    CPTPLiveView() = default;
    virtual ~CPTPLiveView() = default;

    // Keeps a shared reference to the object and parses its header.
    virtual void assignLvObject(const CByteArray& data);
    // Fills the record with a copy of the picture behind the header, the rotation and the
    // vendor fields. An empty object, or one shorter than its header, leaves it unchanged.
    virtual void makeLvInfo(CCameraLV::LiveViewInfo& info) const;
    virtual CCameraLV::Rotation rotation() const { return m_rotation; }
    virtual uint32_t zoom() const { return m_lvZoom; }
    virtual CPoint zoomPos() const { return m_zoomPos; }
    virtual CSize displayAreaSize() const { return m_displayAreaSize; }
    virtual CSize picSize() const { return m_picSize; }
    virtual CSize frameSize() const { return m_frameSize; }
    virtual void parseLvInfo() {}
    virtual uint32_t lvHeaderSize() const { return 0; }
    virtual void makePrivateLvInfo(CCameraLV::LiveViewInfo&) const {}

    // False when the header could not be read within the object (the frame is dropped).
    virtual bool headerValid() const { return true; }

protected:
    CByteArray m_data;
    CSize m_picSize;
    CSize m_frameSize;
    uint32_t m_lvZoom = 0;
    CPoint m_zoomPos;
    CSize m_displayAreaSize;
    CCameraLV::Rotation m_rotation = CCameraLV::rtNone;
};

// The Nikon live-view object in its two layouts: the older models' fixed header with the
// information block at byte 0, and the newer models' header whose length (after an
// 8-byte prefix) is given by its first big-endian u32, with the block at byte 8.
class CPTPNikonLiveView : public CPTPLiveView
{
public:
    // Bytes of the information block that are read; a header must hold all of them.
    static constexpr uint32_t kInfoBlockSize = 31;
    static constexpr uint32_t kNewLayoutPrefix = 8;

    explicit CPTPNikonLiveView(const std::shared_ptr<CCameraPtp>& camera);
    // The layout of a camera model, for a reader without a camera object.
    explicit CPTPNikonLiveView(int32_t cameraModel);

    // Whether a model uses the older layout, and its fixed header size (0 for the newer).
    static bool usesOldLayout(int32_t cameraModel);
    static uint32_t fixedHeaderSize(int32_t cameraModel);

    void parseLvInfo() override;
    uint32_t lvHeaderSize() const override { return m_lvHeaderSize; }
    void makePrivateLvInfo(CCameraLV::LiveViewInfo& info) const override;
    bool headerValid() const override { return m_headerValid; }

    bool focusDriving() const { return m_focusDriving; }
    bool oldLayout() const { return m_bOldLiveViewDataFormat; }

private:
    void setModel(int32_t cameraModel);

    uint32_t m_lvHeaderSize = 0;
    // The model's fixed header size (0: read from each object), kept apart so that a
    // reader given another object does not take the previous object's length.
    uint32_t m_fixedHeaderSize = 0;
    bool m_focusDriving = false;
    bool m_bOldLiveViewDataFormat = true;
    bool m_headerValid = false;
};
