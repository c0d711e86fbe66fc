// Reading a Canon camera's device description: GUIDs, service kinds and broken answers.

#include "wft/cwftcanoncheck.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <fstream>
#include <sstream>
#include <string>
#include "qrtestpaths.h"

namespace {

std::string fixture()
{
    std::ifstream in(testpaths::sourceDir() + "/libzqr/tests/data/wft/CameraDevDesc.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string hex(const CByteArray& bytes)
{
    std::string out;
    const auto* p = static_cast<const uint8_t*>(bytes.getData());
    for (size_t i = 0; i < bytes.getSize(); ++i) {
        char b[4];
        std::snprintf(b, sizeof(b), i ? " %02X" : "%02X", p[i]);
        out += b;
    }
    return out;
}

TEST(CanonCheck, TargetIdBecomesGuidBytes)
{
    struct Case
    {
        const char* id;
        bool ok;
        const char* bytes;
    };
    const Case cases[] = {
        { "uuid:01234567-89AB-CDEF-0123-456789ABCDEF", true, "67 45 23 01 AB 89 EF CD 01 23 45 67 89 AB CD EF" },
        { "01234567-89ab-cdef-0123-456789abcdef", true, "67 45 23 01 AB 89 EF CD 01 23 45 67 89 AB CD EF" },
        // The wildcard: the camera takes any host.
        { "uuid:00000000-0000-0000-0001-FFFFFFFFFFFF", true, "" },
        // Short groups: a single leftover character ends the group, the rest stays zero.
        { "uuid:123-4567", true, "23 67 45 00 00 00 00 00 00 00 00 00 00 00 00 00" },
        // Extra digits beyond 16 bytes are not stored.
        { "01234567-89AB-CDEF-0123-456789ABCDEF-1122", true, "67 45 23 01 AB 89 EF CD 01 23 45 67 89 AB CD EF" },
        { "uuid:0123456G-89AB-CDEF-0123-456789ABCDEF", false, "" },
    };
    for (const Case& c : cases) {
        CByteArray guid(reinterpret_cast<const void*>("keep"), 4);
        EXPECT_EQ(canonGuidFromTargetId(CString(c.id), guid), c.ok) << c.id;
        if (c.ok) {
            EXPECT_EQ(hex(guid), c.bytes) << c.id;
        }
    }
}

TEST(CanonCheck, DescriptionGivesIdentityAndServiceKind)
{
    const std::string base = fixture();
    ASSERT_FALSE(base.empty()) << "fixture missing";
    const std::string wfteos = "urn:schemas-canon-com:service:ICPO-WFTEOSSystemService:1";
    const std::string id = "uuid:01234567-89AB-CDEF-0123-456789ABCDEF";
    struct Case
    {
        const char* name;
        std::string text;
        bool ok;
        int kind;
        const char* guid;
        const char* why;
    };
    const Case cases[] = {
        { "transmitter service", base, true, 2, "67 45 23 01 AB 89 EF CD 01 23 45 67 89 AB CD EF", "" },
        { "phone service wins over both", replaced(base, wfteos, "urn:x:SmartPhoneWFTEOS:1"), true, 1,
          "67 45 23 01 AB 89 EF CD 01 23 45 67 89 AB CD EF", "" },
        { "other service", replaced(base, wfteos, "urn:x:Printer:1"), true, 0,
          "67 45 23 01 AB 89 EF CD 01 23 45 67 89 AB CD EF", "" },
        { "any host", replaced(base, id, "uuid:00000000-0000-0000-0001-FFFFFFFFFFFF"), true, 2, "", "" },
        // No text in the id or the type: what the caller had stays.
        { "empty target id", replaced(base, id, ""), true, 2, "AA", "" },
        { "empty service type", replaced(base, wfteos, ""), true, 7, "67 45 23 01 AB 89 EF CD 01 23 45 67 89 AB CD EF",
          "" },
        { "no target id", replaced(replaced(base, "ns:X_targetId", "ns:X_otherId"), "ns:X_targetId", "ns:X_otherId"), false, 7, "AA", "lacks" },
        // Only the first service is looked at.
        { "second service not looked at",
          replaced(base, "<service>", "<service><serviceId>x</serviceId></service><service>"), false, 7, "AA",
          "lacks" },
        { "no root", replaced(replaced(base, "<root ", "<rout "), "</root>", "</rout>"), false, 7, "AA", "lacks" },
        { "malformed", replaced(base, "</device>", "</devize>"), false, 7, "AA", "malformed description" },
        { "bad target id", replaced(base, id, "uuid:zz"), false, 7, "AA", "not a GUID" },
        { "zero byte inside", std::string("<root>\0</root>", 14), false, 7, "AA", "not a string" },
        // An answer that ends inside a UTF-8 sequence is read only up to its end.
        { "cut UTF-8 at the end", std::string("<?xml version=\"1.0\"?><root>") + std::string(20, 'a') + "\xD0", false,
          7, "AA", "malformed description" },
        { "cut UTF-8 in the name", replaced(base, "Studio Body", "Studio \xE2\x82"), true, 2,
          "67 45 23 01 AB 89 EF CD 01 23 45 67 89 AB CD EF", "" },
        { "empty", std::string(), false, 7, "AA", "not a string" },
    };
    for (const Case& c : cases) {
        CWftDevice::CanonCameraInfo info;
        info.serviceKind = 7;
        const uint8_t mark = 0xAA;
        info.guidBytes = CByteArray(&mark, 1);
        CString why;
        EXPECT_EQ(readCanonDescription(c.text.data(), c.text.size(), info, why), c.ok) << c.name;
        EXPECT_EQ(info.serviceKind, c.kind) << c.name;
        EXPECT_EQ(hex(info.guidBytes), c.guid) << c.name;
        EXPECT_NE(why.toStdString().find(c.why), std::string::npos) << c.name << ": " << why.toStdString();
        if (c.ok) {
            const bool cutName = std::string(c.name) == "cut UTF-8 in the name";
            EXPECT_EQ(info.friendlyName, CString(cutName ? "Studio \xEF\xBF\xBD" : "Studio Body")) << c.name;
            EXPECT_EQ(info.serialNumber, CString("012345678901")) << c.name;
            EXPECT_TRUE(info.errorText.isEmpty()) << c.name;
        }
    }
}

TEST(CanonCheck, DeepNestingIsRefusedBeforeParsing)
{
    std::string deep;
    for (size_t i = 0; i < 100000; ++i) {
        deep += "<a>";
    }
    CWftDevice::CanonCameraInfo info;
    CString why;
    EXPECT_FALSE(readCanonDescription(deep.data(), deep.size(), info, why));
    EXPECT_NE(why.toStdString().find("too many tags"), std::string::npos);
}

TEST(CanonCheck, FindChildNodeLooksAtDirectChildrenOnly)
{
    TiXmlDocument document;
    document.Parse("<root><a><b>1</b></a><b>2</b><b>3</b></root>");
    ASSERT_FALSE(document.Error());
    TiXmlNode* root = findChildNode(&document, CString("root"));
    ASSERT_NE(root, nullptr);
    TiXmlNode* b = findChildNode(root, CString("b"));
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->FirstChild()->Value(), "2");
    EXPECT_EQ(findChildNode(&document, CString("b")), nullptr);
    EXPECT_EQ(findChildNode(root, CString()), nullptr);
    EXPECT_EQ(findChildNode(nullptr, CString("b")), nullptr);
}

} // namespace
