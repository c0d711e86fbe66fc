// The Nikon image quality: compression (0x5004) and image size (0x5003) combined into one
// list, and the two writes that select an item of it.
#include "ptp/nikon/ccameraptppropnikon.h"

#include "ccamera.h"
#include "ccameraproperties.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "cptp.h"
#include "cptpqueuerunner.h"
#include "ptp/ccameraptp.h"

#include <cstdlib>
#include <iterator>
#include <mutex>

namespace {
// Not kFile: inside the members of the camera and property classes that name would be their
// base class's own, and the log lines would name the base's file.
const char* const kSourceName = "src/ptp/nikon/ccameraptppropnikon";

// The width of a "WxH" text: the number before the first x.
uint32_t widthOf(const CString& text)
{
    const char* p = text.data();
    if (!p) {
        return 0;
    }
    return uint32_t(std::strtoul(p, nullptr, 10));
}

const char* const kCompression8[] = {"JPEG Basic", "JPEG Normal", "JPEG Fine", "TIFF",
                                     "RAW", "RAW + JPEG Basic", "RAW + JPEG Normal", "RAW + JPEG Fine"};
const char* const kCompression14[] = {"JPEG Basic", "JPEG Basic *", "JPEG Normal", "JPEG Normal *", "JPEG Fine",
                                      "JPEG Fine *", "TIFF", "RAW", "RAW + JPEG Basic", "RAW + JPEG Basic *",
                                      "RAW + JPEG Normal", "RAW + JPEG Normal *", "RAW + JPEG Fine",
                                      "RAW + JPEG Fine *"};
} // namespace

// ---------------------------------------------------------------------------------------
// Image size

CString CPtpPropNikonImageSize::sizeText(int32_t ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (ord < 0 || size_t(ord) >= m_desc.enumeration.size()) {
        return CString();
    }
    return m_desc.enumeration[size_t(ord)].toString();
}

int CPtpPropNikonImageSize::readProp()
{
    const int rc = CCameraPtpPropBase::readProp();
    if (rc != ZQ_OK) {
        return rc;
    }
    if (std::shared_ptr<CCameraProperties> container = owner()) {
        container->onPropChanged(std::static_pointer_cast<CCameraPropBase>(shared_from_this_nothrow()));
    }
    if (m_quality) {
        m_quality->readProp();
    }
    return ZQ_OK;
}

CString CPtpPropNikonImageSize::itemName(int32_t ord) const
{
    std::vector<uint32_t> widths;
    CString text;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (ord < 0 || size_t(ord) >= m_desc.enumeration.size()) {
            return CString();
        }
        text = m_desc.enumeration[size_t(ord)].toString();
        for (const ZQVariant& v : m_desc.enumeration) {
            widths.push_back(widthOf(v.toString()));
        }
    }
    const uint32_t width = widthOf(text);
    int smaller = 0;
    for (uint32_t w : widths) {
        if (w < width) {
            if (smaller == 2) {
                triggerAssertion("imageSize <= isLarge", QR_ASSERT_FUNCTION,
                                 kSourceName, __LINE__);
            }
            ++smaller;
        }
    }
    switch (smaller) {
    case 0:
        return CString("Small (") + text + CString(")");
    case 1:
        return CString("Medium (") + text + CString(")");
    case 2:
        return CString("Large (") + text + CString(")");
    default:
        return text;
    }
}

int32_t CPtpPropNikonImageSize::currentItem() const
{
    // Compared whole: "400x300" is not the entry "4400x3000".
    std::lock_guard<CMutex> guard(m_mutex);
    const CString current = m_desc.currentValue.toString().toLower();
    for (size_t i = 0; i < m_desc.enumeration.size(); ++i) {
        if (m_desc.enumeration[i].toString().toLower() == current) {
            return int32_t(i);
        }
    }
    return -1;
}

void CPtpPropNikonImageSize::requestComplete(int)
{
    triggerAssertion("false", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
}

// ---------------------------------------------------------------------------------------
// Compression

int CPtpPropNikonCompressionSetting::readProp()
{
    const int rc = CCameraPtpPropBase::readProp();
    if (rc != ZQ_OK) {
        return rc;
    }
    return m_quality ? m_quality->readProp() : ZQ_OK;
}

CString CPtpPropNikonCompressionSetting::itemName(int32_t ord) const
{
    std::shared_ptr<CCameraPtp> cam = camera();
    if (!cam) {
        triggerAssertion("camera.get()", QR_ASSERT_FUNCTION,
                         kSourceName, __LINE__);
        return CString();
    }
    const uint32_t id = itemId(ord);
    const CameraModel model = cam->model();
    const bool wide = model == cmNikonD5 || model == cmNikonD500 || model == cmNikonD7500 || model == cmNikonD850;
    if (wide) {
        return id < std::size(kCompression14) ? CString(kCompression14[id]) : CString("Unknown");
    }
    return id < std::size(kCompression8) ? CString(kCompression8[id]) : CString("Unknown");
}

void CPtpPropNikonCompressionSetting::requestComplete(int)
{
    triggerAssertion("false", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
}

// ---------------------------------------------------------------------------------------
// Quality

CPtpPropNikonImageQuality::CPtpPropNikonImageQuality(const std::weak_ptr<CCameraPtp>& camera)
    : CPtpPropImageQuality(camera, kPlaceholderCode),
      m_imgSize(std::make_shared<CPtpPropNikonImageSize>(camera, 0x5003)),
      m_compression(std::make_shared<CPtpPropNikonCompressionSetting>(camera))
{
    m_desc.formFlag = DevicePropDesc::ffNone;
    m_desc.setAllowed = true;
    m_imgSize->m_quality = this;
    m_compression->m_quality = this;
}

CPtpPropNikonImageQuality::~CPtpPropNikonImageQuality()
{
    m_requestSlot.disconnect();
    m_imgSize->m_quality = nullptr;
    m_compression->m_quality = nullptr;
}

void CPtpPropNikonImageQuality::makeQualityList()
{
    std::vector<Quality> list;
    const int32_t compressions = m_compression->numItems();
    const int32_t sizes = m_imgSize->numItems();
    for (uint16_t c = 0; int32_t(c) < compressions; ++c) {
        const CString label = m_compression->itemName(c);
        const uint32_t value = m_compression->itemId(c);
        if (label == CString("RAW")) {
            list.push_back({(value & 0xFFFF) | (kRawOnlySize << 16), label});
            continue;
        }
        for (uint16_t s = 0; int32_t(s) < sizes; ++s) {
            list.push_back({(value & 0xFFFF) | (uint32_t(s) << 16), label + CString(" ") + m_imgSize->itemName(s)});
        }
    }
    std::lock_guard<CMutex> guard(m_mutex);
    m_qualities.swap(list);
}

int CPtpPropNikonImageQuality::readProp()
{
    makeQualityList();
    const CString label = m_compression->itemName(m_compression->currentItem());
    const uint32_t compression = m_compression->currentItemId() & 0xFFFF;
    const uint32_t size = label == CString("RAW") ? kRawOnlySize : (m_imgSize->currentItemId() & 0xFFFF);
    const uint32_t id = compression | (size << 16);
    bool found = false;
    bool changed = false;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        const uint32_t previousId = m_currentId;
        const CString previousName = m_currentName;
        m_currentId = id;
        for (const Quality& q : m_qualities) {
            if (q.id == id) {
                m_currentName = q.name;
                found = true;
                break;
            }
        }
        if (!found) {
            m_currentName = CString();
        } else {
            changed = previousId != id || !(previousName == m_currentName);
        }
    }
    if (!found) {
        return -1;
    }
    if (changed) {
        propChanged();
    }
    return ZQ_OK;
}

bool CPtpPropNikonImageQuality::canWrite() const
{
    return m_imgSize->desc().setAllowed && m_compression->desc().setAllowed;
}

int32_t CPtpPropNikonImageQuality::numItems() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return int32_t(m_qualities.size());
}

CString CPtpPropNikonImageQuality::itemName(int32_t ord) const
{
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (ord >= 0 && size_t(ord) < m_qualities.size()) {
            return m_qualities[size_t(ord)].name;
        }
    }
    Logger() << QR_LOG_FUNCTION
             << "Trying to get name for ImageQuality number " << ord << ", while only " << numItems()
             << " quality combinations exist";
    return CString();
}

uint32_t CPtpPropNikonImageQuality::itemId(int32_t ord) const
{
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (ord >= 0 && size_t(ord) < m_qualities.size()) {
            return m_qualities[size_t(ord)].id;
        }
    }
    Logger() << QR_LOG_FUNCTION
             << "Trying to get ID for ImageQuality number " << ord << ", while only " << numItems()
             << " quality combinations exist";
    return 0xFFFFFFFF;
}

int32_t CPtpPropNikonImageQuality::currentItem() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    for (size_t i = 0; i < m_qualities.size(); ++i) {
        if (m_qualities[i].id == m_currentId) {
            return int32_t(i);
        }
    }
    return -1;
}

void CPtpPropNikonImageQuality::inited()
{
    std::shared_ptr<CCameraPtp> cam = camera();
    if (!cam) {
        triggerAssertion("camera.get()", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return;
    }
    cam->addPropertyId(0x5004, std::weak_ptr<CCameraPropBase>(m_compression));
    cam->addPropertyId(0x5003, std::weak_ptr<CCameraPropBase>(m_imgSize));
    m_compression->setOwner(owner());
    m_imgSize->setOwner(owner());
}

int CPtpPropNikonImageQuality::setValue(uint32_t id)
{
    if (isVirtualObject()) {
        return CPtpPropImageQuality::setValue(id);
    }
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_PRECONDITION;
    }
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_pendingId = id;
    }
    if (id < 0xFFFF0000) {
        CQueueHelper helper(device, nullptr);
        if (helper.error() != 0) {
            return helper.error();
        }
        helper.runner()->addFinishedCallback(CCallback<int>(this, &CPtpPropNikonImageQuality::setImageQuality));
        device->readProperty(m_imgSize->propCode(), helper.runner());
        return ZQ_OK;
    }
    setImageQuality(0);
    return ZQ_OK;
}

void CPtpPropNikonImageQuality::setImageQuality(int result)
{
    // Every way out before the final list is handed over tells the waiting program.
    if (result != 0) {
        Logger() << QR_LOG_FUNCTION << "Error: " << result;
        requestComplete(result);
        return;
    }
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        requestComplete(ZQ_ERR_PRECONDITION);
        return;
    }
    uint32_t pending;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        pending = m_pendingId;
    }
    CQueueHelper helper(device, nullptr);
    if (helper.error() != 0) {
        requestComplete(helper.error());
        return;
    }
    const int rc = m_compression->setValueSuper(pending & 0xFFFF, helper.runner());
    if (rc != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << "Error setting ImageCompression property. error = " << rc;
        helper.runner()->clear();
        requestComplete(rc);
        return;
    }
    const uint32_t resolution = pending >> 16;
    if (resolution != kRawOnlySize) {
        const CString text = m_imgSize->sizeText(int32_t(resolution));
        if (text.isEmpty()) {
            triggerAssertion("(size_t)resolution < m_imgSize->m_desc.enumeration.size()", QR_ASSERT_FUNCTION, kSourceName,
                             __LINE__);
            helper.runner()->clear();
            requestComplete(ZQ_ERR_PRECONDITION);
            return;
        }
        Logger() << QR_LOG_FUNCTION << "Preparing to set image resolution " << text;
        device->setPropertyValue(m_imgSize->propCode(), ZQVariant(text), helper.runner());
        device->readProperty(m_imgSize->propCode(), helper.runner());
        device->readProperty(m_compression->propCode(), helper.runner());
    }
    m_requestSlot = helper.runner()->signalFinished().connect(this, &CPtpPropNikonImageQuality::requestComplete);
}

void CPtpPropNikonImageQuality::requestComplete(int result)
{
    std::shared_ptr<CCameraPtp> cam = camera();
    if (!cam) {
        return;
    }
    if (cam->program()) {
        cam->programRequestComplete(result);
    }
}
