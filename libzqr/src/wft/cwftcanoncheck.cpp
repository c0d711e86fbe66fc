#include "wft/cwftcanoncheck.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/capplication.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/zqerrors.h"
#include "http/chttprequest.h"
#include "http/curl.h"
#include "socket/csocketname.h"
#include "text/xmlparse.h"

namespace {
const char* const kAnyHost = "00000000-0000-0000-0001-FFFFFFFFFFFF";

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The text of the node's first child when that child is a text node.
bool firstText(TiXmlNode* node, CString& text)
{
    TiXmlNode* child = node->FirstChild();
    if (!child || !child->ToText()) {
        return false;
    }
    text = CString(child->Value());
    return true;
}
} // namespace

TiXmlNode* findChildNode(TiXmlNode* node, const CString& name)
{
    if (!node || name.isEmpty()) {
        return nullptr;
    }
    const std::string wanted = name.toStdString();
    for (TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        if (child->Type() == TiXmlNode::TINYXML_ELEMENT && wanted == child->Value()) {
            return child;
        }
    }
    return nullptr;
}

bool canonGuidFromTargetId(const CString& targetId, CByteArray& guid)
{
    CString rest = targetId;
    rest.remove(CString("uuid:"));
    if (rest == CString(kAnyHost)) {
        guid = CByteArray();
        return true;
    }
    const std::string text = rest.toStdString();
    uint8_t bytes[16] = {};
    size_t stored = 0;
    size_t groupIndex = 0;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('-', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string group = text.substr(begin, end - begin);
        while (group.size() >= 2 && stored < sizeof(bytes)) {
            // The first three groups are numbers written most significant byte first.
            const size_t at = groupIndex < 3 ? group.size() - 2 : 0;
            const int high = hexDigit(group[at]);
            const int low = hexDigit(group[at + 1]);
            if (high < 0 || low < 0) {
                return false;
            }
            bytes[stored++] = uint8_t(high * 16 + low);
            group.erase(at, 2);
        }
        ++groupIndex;
        begin = end + 1;
    }
    guid = CByteArray(bytes, sizeof(bytes));
    return true;
}

bool readCanonDescription(const void* data, size_t size, CWftDevice::CanonCameraInfo& info, CString& why)
{
    const char* text = static_cast<const char*>(data);
    // A zero byte may only end the text.
    if (!text || size == 0 || std::memchr(text, 0, size - 1) != nullptr) {
        why = CString(": answer is not a string");
        return false;
    }
    const size_t length = text[size - 1] == 0 ? size - 1 : size;
    size_t tags = 0;
    for (size_t i = 0; i < length; ++i) {
        tags += text[i] == '<' ? 1 : 0;
    }
    // Every level of nesting needs a '<' of its own, so this bounds the parser's depth.
    if (tags > kMaxCanonDescriptionTags) {
        why = CString(": description has too many tags (") + CString(static_cast<unsigned long long>(tags)) + ")";
        return false;
    }
    TiXmlDocument document;
    parseXmlText(document, text, length);
    if (document.Error()) {
        why = CString(": malformed description (") + CString(document.ErrorDesc()) + ", row "
              + CString(document.ErrorRow()) + ", column " + CString(document.ErrorCol()) + ")";
        return false;
    }
    TiXmlNode* root = findChildNode(&document, CString("root"));
    TiXmlNode* device = findChildNode(root, CString("device"));
    TiXmlNode* friendlyName = findChildNode(device, CString("friendlyName"));
    TiXmlNode* serialNumber = findChildNode(device, CString("serialNumber"));
    TiXmlNode* serviceList = findChildNode(device, CString("serviceList"));
    TiXmlNode* service = findChildNode(serviceList, CString("service"));
    TiXmlNode* serviceType = findChildNode(service, CString("serviceType"));
    TiXmlNode* targetId = findChildNode(service, CString("ns:X_targetId"));
    if (!friendlyName || !serialNumber || !serviceType || !targetId) {
        why = CString(": description lacks a camera service");
        return false;
    }
    // The id is checked before anything is filled in, so a refused description leaves the
    // record as it was.
    CString id;
    CByteArray guid;
    const bool hasId = firstText(targetId, id);
    if (hasId && !canonGuidFromTargetId(id, guid)) {
        why = CString(": target id is not a GUID");
        return false;
    }
    CString value;
    if (firstText(friendlyName, value)) {
        info.friendlyName = value;
    }
    if (firstText(serialNumber, value)) {
        info.serialNumber = value;
    }
    if (hasId) {
        info.guidBytes = guid;
    }
    CString type;
    if (!firstText(serviceType, type)) {
        return true;
    }
    if (type.isEmpty()) {
        why = CString(": empty service type");
        return false;
    }
    if (type.contains(CString("SmartPhone"))) {
        info.serviceKind = 1;
    } else if (type.contains(CString("WFTEOS"))) {
        info.serviceKind = 2;
    } else {
        info.serviceKind = 0;
    }
    return true;
}

bool CWftDevice::canonCanConnectWithAddress(const CString& address, CanonCameraInfo& info, int timeoutMs,
                                            unsigned short port)
{
    // The address goes into the Host line; a line break would let it add lines of its own.
    if (address.isEmpty() || address.contains('\r') || address.contains('\n')) {
        Logger() << QR_LOG_FUNCTION << ": not an address";
        return false;
    }
    CHttpRequest request { CUrl() };
    request.enableExtendedLogging(true);
    request.setMaxAnswerSize(kMaxCanonDescriptionSize);
    if (request.open(CSocketName(address, port)) != ZQ_OK) {
        info.errorText = CApplication::translate("CC_ErrorConnectToSocket");
        Logger() << QR_LOG_FUNCTION << ": error opening socket";
        return false;
    }
    const CString text = CString("GET /upnp/CameraDevDesc.xml HTTP/1.1\r\nUser-Agent: wsCDeviceDetector\r\nHost: ")
                         + address + ":" + CString(port)
                         + "\r\nCache-Control: no-cache\r\n\r\n";
    // The camera may accept the connection and never answer: the wait has a limit.
    const uint32_t limit = timeoutMs > 0 ? uint32_t(timeoutMs) : uint32_t(kCanonDescriptionTimeoutMs);
    const int sent = request.sendRequest(text, true, limit);
    request.close();
    if (sent == ZQ_ERR_TIMEOUT) {
        info.timedOut = true;
        Logger() << QR_LOG_FUNCTION << ": error sending request, no answer within" << CString(limit) << "ms";
        return false;
    }
    if (sent != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << ": error sending request";
        return false;
    }
    const CByteArray answer = request.answerData();
    CString why;
    if (!readCanonDescription(answer.getData(), answer.getSize(), info, why)) {
        Logger() << QR_LOG_FUNCTION << why;
        return false;
    }
    return true;
}

void CWftDevice::setCanonInfo(const CanonCameraInfo& info)
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    m_canonInfo = info;
}

CWftDevice::CanonCameraInfo CWftDevice::canonInfo() const
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    return m_canonInfo;
}
