#pragma once
// One URL as text, split once into protocol, host name and location; plus the
// percent-encoder for form values.
#include "socket/netexport.h"
#include "text/cstring.h"

class QR_NET_EXPORT CUrl
{
public:
    CUrl() = default;
    explicit CUrl(const CString& url);

    void setUrl(const CString& url);
    CString fullUrl() const { return m_url; }
    CString protocol() const { return m_protocol; }
    CString hostName() const { return m_hostName; }
    CString locationWithinHost() const { return m_locationWithinHost; }
    bool isEmpty() const { return m_url.isEmpty(); }

    // Letters, digits and -_.!~*'() stay; a space becomes "+"; every other byte of the
    // UTF-8 text becomes "%" and two lower-case hexadecimal digits.
    static CString uriEncode(const CString& text);

private:
    void parseUrl();

    CString m_url;
    CString m_hostName;
    CString m_locationWithinHost;
    CString m_protocol;
};
