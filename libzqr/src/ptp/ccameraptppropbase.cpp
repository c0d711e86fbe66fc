#include "ptp/ccameraptppropbase.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "cptp.h"
#include "cptpqueuerunner.h"
#include "io/cnetmsg.h"
#include "ptp/ccameraptp.h"
#include "server/cclient.h"

#include <mutex>

CCameraPtpPropBase::CCameraPtpPropBase(const std::weak_ptr<CCameraPtp>& camera, unsigned short propCode)
    : m_camera(camera), m_propCode(propCode)
{
}

CCameraPtpPropBase::~CCameraPtpPropBase() = default;

uint32_t CCameraPtpPropBase::objectType() const
{
    return kObjectType;
}

std::shared_ptr<CPtp> CCameraPtpPropBase::ptp()
{
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    return cam ? cam->ptp() : nullptr;
}

std::shared_ptr<CPtp> CCameraPtpPropBase::ptp() const
{
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    return cam ? cam->ptp() : nullptr;
}

DevicePropDesc CCameraPtpPropBase::desc() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_desc;
}

bool CCameraPtpPropBase::unbound() const
{
    return !ptp() && !isVirtualObject();
}

void CCameraPtpPropBase::takeDesc(const DevicePropDesc& desc, bool broadcast)
{
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_desc = desc;
    }
    propChanged();
    if (broadcast && numClients() > 0 && m_sendDescOnChange) {
        CNetMsg msg = createNetMsg(MsgDescriptor);
        writeDescInMsg(msg, desc);
        sendMsg(msg, CClient(nullptr));
    }
}

int CCameraPtpPropBase::readProp()
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_STATE;
    }
    const DevicePropDesc copy = device->getProperty(m_propCode);
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (copy == m_desc) {
            return ZQ_OK;
        }
    }
    takeDesc(copy, true);
    return ZQ_OK;
}

int CCameraPtpPropBase::requestUpdate()
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_STATE;
    }
    return device->readProperty(m_propCode, nullptr);
}

bool CCameraPtpPropBase::canWrite() const
{
    if (unbound()) {
        return false;
    }
    std::lock_guard<CMutex> guard(m_mutex);
    return m_desc.setAllowed;
}

int32_t CCameraPtpPropBase::numItems() const
{
    if (unbound()) {
        return 0;
    }
    std::lock_guard<CMutex> guard(m_mutex);
    return int32_t(m_desc.enumeration.size());
}

CString CCameraPtpPropBase::itemName(int32_t) const
{
    return CString(currentItemId());
}

uint32_t CCameraPtpPropBase::itemId(int32_t ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_desc.formFlag == DevicePropDesc::ffRange) {
        if (ord != 0) {
            triggerAssertion("ord == 0", QR_ASSERT_FUNCTION, kFile, __LINE__);
        }
        return m_desc.currentValue.toUInt32();
    }
    if (ord < 0 || size_t(ord) >= m_desc.enumeration.size()) {
        return kNoItem;
    }
    return m_desc.enumeration[size_t(ord)].toUInt32();
}

int32_t CCameraPtpPropBase::currentItem() const
{
    if (unbound()) {
        return -1;
    }
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_desc.formFlag == DevicePropDesc::ffRange) {
        return 0;
    }
    for (size_t i = 0; i < m_desc.enumeration.size(); ++i) {
        if (m_desc.enumeration[i] == m_desc.currentValue) {
            return int32_t(i);
        }
    }
    return -1;
}

int32_t CCameraPtpPropBase::itemOrdById(uint32_t id) const
{
    DevicePropDesc::FormFlag form;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        form = m_desc.formFlag;
        if (form == DevicePropDesc::ffEnumeration) {
            const ZQVariant wanted(id);
            for (size_t i = 0; i < m_desc.enumeration.size(); ++i) {
                if (m_desc.enumeration[i] == wanted) {
                    return int32_t(i);
                }
            }
            return -1;
        }
    }
    if (form == DevicePropDesc::ffRange) {
        return currentItemId() == id ? 0 : -1;
    }
    return -1;
}

int CCameraPtpPropBase::setValue(uint32_t id)
{
    if (isVirtualObject()) {
        CNetMsg msg = createNetMsg(MsgSetValue);
        msg.writeUInt32(id);
        sendMsg(msg, CClient(nullptr));
        return ZQ_OK;
    }
    return setValueSuper(id, nullptr);
}

int CCameraPtpPropBase::setValueSuper(uint32_t id, const std::shared_ptr<CPtpQueueRunner>& runner)
{
    if (isVirtualObject()) {
        triggerAssertion("!isVirtualObject()",
                         QR_ASSERT_FUNCTION,
                         kFile, __LINE__);
        return ZQ_ERR_STATE;
    }
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_PRECONDITION;
    }
    CQueueHelper helper(device, runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    const int rc = device->setPropertyValue(m_propCode, ZQVariant(id), helper.runner());
    if (rc != ZQ_OK) {
        return rc;
    }
    device->readProperty(m_propCode, helper.runner());
    if (!runner) {
        // Each write of our own completes on its own runner: with two writes in flight
        // both reach the program, so a program waiting on the first is never left hanging.
        helper.runner()->addFinishedCallback(CCallback<int>(this, &CCameraPtpPropBase::requestComplete));
    }
    return ZQ_OK;
}

void CCameraPtpPropBase::requestComplete(int result)
{
    if (numClients() > 0 && !isVirtualObject()) {
        CNetMsg msg = createNetMsg(MsgRequestComplete);
        msg.writeUInt32(uint32_t(result));
        sendMsg(msg, CClient(nullptr));
    }
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    if (!cam) {
        triggerAssertion("camera.get()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    cam->programRequestComplete(result);
}

void CCameraPtpPropBase::inited()
{
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    if (!cam) {
        triggerAssertion("camera.get()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    cam->addPropertyId(m_propCode, std::static_pointer_cast<CCameraPropBase>(shared_from_this_nothrow()));
}

void CCameraPtpPropBase::writeDescInMsg(CNetMsg& msg, const DevicePropDesc& desc)
{
    msg.writeUInt32(uint32_t(desc.dataType));
    const uint8_t setAllowed = desc.setAllowed ? 1 : 0;
    msg.write(&setAllowed, 1);
    msg << desc.factoryDefault << desc.currentValue;
    msg.writeUInt32(uint32_t(desc.formFlag));
    msg << desc.minValue << desc.maxValue << desc.stepSize;
    msg.writeUInt32(uint32_t(desc.enumeration.size()));
    for (const ZQVariant& v : desc.enumeration) {
        msg << v;
    }
}

bool CCameraPtpPropBase::readDescFromMsg(CNetMsg& msg, DevicePropDesc& desc)
{
    desc.enumeration.clear();
    if (msg.dataLeft() < 5) {
        return false;
    }
    const uint32_t dataType = msg.readUInt32();
    desc.dataType = dataType <= uint32_t(DevicePropDesc::dtString) ? DevicePropDesc::DevicePropDataType(dataType)
                                                                   : DevicePropDesc::dtUInt32;
    uint8_t setAllowed = 0;
    msg.read(&setAllowed, 1);
    desc.setAllowed = setAllowed != 0;
    msg >> desc.factoryDefault >> desc.currentValue;
    if (msg.dataLeft() < 4) {
        return false;
    }
    const uint32_t form = msg.readUInt32();
    desc.formFlag = form <= uint32_t(DevicePropDesc::ffEnumeration) ? DevicePropDesc::FormFlag(form)
                                                                     : DevicePropDesc::ffNone;
    msg >> desc.minValue >> desc.maxValue >> desc.stepSize;
    if (msg.dataLeft() < 4) {
        return false;
    }
    const int32_t count = int32_t(msg.readUInt32());
    if (count < 1) {
        return true;
    }
    // Every entry takes at least one byte: a count beyond the bytes present is a broken
    // or hostile message, not a reason to allocate.
    if (uint32_t(count) > msg.dataLeft()) {
        return false;
    }
    desc.enumeration.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        if (msg.dataLeft() == 0) {
            desc.enumeration.clear();
            return false;
        }
        ZQVariant v;
        msg >> v;
        desc.enumeration.push_back(v);
    }
    return true;
}

void CCameraPtpPropBase::sendState(CNetMsg& msg)
{
    CCameraPropBase::sendState(msg);
    writeDescInMsg(msg, desc());
}

void CCameraPtpPropBase::recvState(CNetMsg& msg)
{
    CCameraPropBase::recvState(msg);
    DevicePropDesc d;
    d.propCode = m_propCode;
    if (!readDescFromMsg(msg, d)) {
        Logger() << QR_LOG_FUNCTION << "malformed descriptor dropped";
        return;
    }
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_desc = d;
    }
    propChanged();
}

void CCameraPtpPropBase::processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from)
{
    if (msgId != MsgDescriptor && msgId != MsgSetValue && msgId != MsgRequestComplete) {
        triggerAssertion("false", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    if (!from.isAuthorised()) {
        Logger() << QR_LOG_FUNCTION << "message" << msgId << "from a connection that is not authorised dropped";
        return;
    }
    // 8 and 10 travel from the publishing side to its mirrors, 9 the other way.
    const bool toMirror = msgId != MsgSetValue;
    if (toMirror != isVirtualObject()) {
        Logger() << QR_LOG_FUNCTION << "message" << msgId << "arrived in the wrong direction and is dropped";
        return;
    }
    // A change comes only from the connection granted the camera, which mirrors its
    // properties; a login alone does not let another instance change them.
    if (msgId == MsgSetValue && !isClientConneted(from)) {
        Logger() << QR_LOG_FUNCTION << "change from a connection that was not granted the camera dropped";
        return;
    }
    switch (msgId) {
    case MsgDescriptor: {
        DevicePropDesc d;
        d.propCode = m_propCode;
        if (!readDescFromMsg(msg, d)) {
            Logger() << QR_LOG_FUNCTION << "malformed descriptor dropped";
            return;
        }
        takeDesc(d, false);
        break;
    }
    case MsgSetValue:
        if (msg.dataLeft() < 4) {
            Logger() << QR_LOG_FUNCTION << "short message dropped";
            return;
        }
        setValue(msg.readUInt32());
        break;
    case MsgRequestComplete:
        if (msg.dataLeft() < 4) {
            Logger() << QR_LOG_FUNCTION << "short message dropped";
            return;
        }
        requestComplete(int32_t(msg.readUInt32()));
        break;
    }
}
