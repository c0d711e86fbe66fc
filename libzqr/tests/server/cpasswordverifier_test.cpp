#include "server/cpasswordverifier.h"

#include <gtest/gtest.h>

#include <string>

#include "core/zqerrors.h"
#include "support/nettree.h"

namespace {

std::string text(const CPasswordVerifier& v) { return v.toText().toStdString(); }

} // namespace

TEST(PasswordVerifier, ChecksOnlyThePassword)
{
    CPasswordVerifier v;
    ASSERT_TRUE(v.setPassword(CString("päss wört")));
    ASSERT_TRUE(v.isSet());
    struct Case
    {
        const char* candidate;
        bool accepted;
    };
    const Case cases[] = {
        {"päss wört", true}, {"päss wört ", false}, {"Päss wört", false},
        {"päss wör", false}, {"", false},           {"pass wort", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(v.check(CString(c.candidate)), c.accepted) << c.candidate;
    }
    // The text form holds neither the password nor anything but the scheme, the rounds,
    // the salt and the key.
    const std::string t = text(v);
    EXPECT_EQ(t.find("päss"), std::string::npos);
    EXPECT_EQ(t.rfind("pbkdf2-sha256$100000$", 0), 0u) << t;
    EXPECT_EQ(t.size(), std::string("pbkdf2-sha256$100000$").size() + 32 + 1 + 64);
}

TEST(PasswordVerifier, SaltsDifferAndTheTextFormRoundTrips)
{
    CPasswordVerifier a, b;
    ASSERT_TRUE(a.setPassword(CString("secret")));
    ASSERT_TRUE(b.setPassword(CString("secret")));
    // Two verifiers of one password share nothing an attacker could match up.
    EXPECT_NE(text(a), text(b));
    CPasswordVerifier back;
    ASSERT_TRUE(back.fromText(a.toText()));
    EXPECT_TRUE(back == a);
    EXPECT_TRUE(back.check(CString("secret")));
    EXPECT_FALSE(back.check(CString("secreT")));

    // No password: only an empty one passes, and nothing is written.
    CPasswordVerifier none;
    EXPECT_TRUE(none.setPassword(CString()));
    EXPECT_FALSE(none.isSet());
    EXPECT_TRUE(none.check(CString()));
    EXPECT_FALSE(none.check(CString("x")));
    EXPECT_TRUE(none.toText().isEmpty());

    CPasswordVerifier closed;
    closed.refuseEveryPassword();
    EXPECT_FALSE(closed.check(CString()));
    EXPECT_FALSE(closed.check(CString("secret")));
}

TEST(PasswordVerifier, MalformedTextsAreRefusedAndChangeNothing)
{
    CPasswordVerifier good;
    ASSERT_TRUE(good.setPassword(CString("secret")));
    const std::string t = text(good);
    const std::string salt = t.substr(t.size() - 64 - 1 - 32, 32);
    const std::string key = t.substr(t.size() - 64);
    auto make = [](const std::string& scheme, const std::string& rounds, const std::string& s, const std::string& k) {
        return scheme + "$" + rounds + "$" + s + "$" + k;
    };
    const std::string cases[] = {
        "",
        "secret",
        make("pbkdf2-sha1", "100000", salt, key),
        make("pbkdf2-sha256", "999", salt, key),
        make("pbkdf2-sha256", "2000001", salt, key),
        make("pbkdf2-sha256", "99999999", salt, key),
        make("pbkdf2-sha256", "-1000", salt, key),
        make("pbkdf2-sha256", " 1000", salt, key),
        make("pbkdf2-sha256", "", salt, key),
        make("pbkdf2-sha256", "100000", salt.substr(2), key),
        make("pbkdf2-sha256", "100000", salt, key + "00"),
        make("pbkdf2-sha256", "100000", "zz" + salt.substr(2), key),
        make("pbkdf2-sha256", "100000", salt, key) + "$",
        "pbkdf2-sha256$100000$" + salt,
    };
    for (const std::string& c : cases) {
        CPasswordVerifier v = good;
        EXPECT_FALSE(v.fromText(CString(c))) << c;
        EXPECT_TRUE(v == good) << c;
    }
    // Upper-case digits and the bounds themselves are accepted.
    CPasswordVerifier v;
    EXPECT_TRUE(v.fromText(CString(make("pbkdf2-sha256", "1000", salt, key))));
    EXPECT_TRUE(v.fromText(CString(make("pbkdf2-sha256", "2000000", salt, key))));
    std::string upper = key;
    for (char& ch : upper) {
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    }
    EXPECT_TRUE(v.fromText(CString(make("pbkdf2-sha256", "100000", salt, upper))));
    EXPECT_TRUE(v.fromText(CString(t)));
    EXPECT_TRUE(v.check(CString("secret")));
}

// A server given only the verifier kept from an earlier run lets in the peer that gives
// the password over the unchanged login exchange, and no other.
TEST(PasswordVerifier, ServerLogsInAgainstAVerifierFromTheSettings)
{
    CPasswordVerifier kept;
    ASSERT_TRUE(kept.setPassword(CString("right")));
    qrtest::Instance served{CString()};
    served.server.setPasswordVerifier(kept);
    EXPECT_TRUE(served.server.hasPassword());
    EXPECT_TRUE(served.server.passwordVerifier() == kept);
    for (const char* password : {"right", "wrong", ""}) {
        SCOPED_TRACE(password);
        qrtest::Instance local{CString()};
        qrtest::Mirror m(local, CString(password));
        ASSERT_EQ(m.connectTo(served), ZQ_OK);
        ASSERT_TRUE(local.waiter.waitFor([&] { return m.finished + m.refused > 0; }));
        EXPECT_EQ(m.finished.load(), std::string(password) == "right" ? 1 : 0);
        EXPECT_EQ(m.client.isAuthorised(), std::string(password) == "right");
    }
}
