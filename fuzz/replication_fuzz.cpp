// Feeds arbitrary bytes to one end of a replication connection, as a peer's stream would
// arrive: the cutting, the handlers of message types 1 to 9 and the object messages
// below them, on the serving end or the connecting end, before and after the login.
#include "io/cnetmsg.h"
#include "server/cbasenetobject.h"
#include "server/cclient.h"
#include "server/cclient_p.h"
#include "server/cnetobject.h"
#include "server/cpasswordverifier.h"
#include "server/cserver.h"

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class FuzzObject : public CNetObject
{
public:
    uint32_t objectType() const override { return 1; }
    void sendState(CNetMsg& msg) override
    {
        msg.writeUInt32(m_value);
        msg << m_text;
    }
    void recvState(CNetMsg& msg) override
    {
        m_value = msg.readUInt32();
        msg >> m_text;
    }
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient&) override
    {
        if (msgId == 7)
            m_value = msg.readUInt32();
    }
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override
    {
        return type == 1 ? std::make_shared<FuzzObject>() : nullptr;
    }

private:
    uint32_t m_value = 0;
    CString m_text;
};

class FuzzRoot : public CBaseNetObject
{
public:
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override
    {
        return type == 1 ? std::make_shared<FuzzObject>() : nullptr;
    }
};

// The verifier of the password "pw", made once per process with the fewest rounds a stored
// verifier may have: the server's own hashing runs 100,000 rounds, which would turn every
// input into a second of key derivation instead of a look at the message path.
const CPasswordVerifier& passwordVerifier()
{
    static const CPasswordVerifier verifier = [] {
        static constexpr char kPassword[] = "pw";
        const std::array<uint8_t, CPasswordVerifier::kSaltSize> salt{ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
        std::array<uint8_t, CPasswordVerifier::kHashSize> hash{};
        if (PKCS5_PBKDF2_HMAC(kPassword, int(sizeof(kPassword) - 1), salt.data(), int(salt.size()),
                              int(CPasswordVerifier::kMinIterations), EVP_sha256(), int(hash.size()), hash.data()) != 1) {
            std::fprintf(stderr, "replication_fuzz: no key derivation\n");
            std::abort();
        }
        auto hex = [](const uint8_t* p, size_t n) {
            static constexpr char kDigits[] = "0123456789abcdef";
            std::string out;
            for (size_t i = 0; i < n; ++i) {
                out += kDigits[p[i] >> 4];
                out += kDigits[p[i] & 15];
            }
            return out;
        };
        const std::string text = std::string(CPasswordVerifier::kScheme) + "$" +
                                 std::to_string(CPasswordVerifier::kMinIterations) + "$" + hex(salt.data(), salt.size()) +
                                 "$" + hex(hash.data(), hash.size());
        CPasswordVerifier v;
        if (!v.fromText(CString(text)) || !v.check(CString(kPassword))) {
            std::fprintf(stderr, "replication_fuzz: the verifier of the fuzz password is refused\n");
            std::abort();
        }
        return v;
    }();
    return verifier;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const size_t split = 2 + (size > 2 ? data[1] % (size - 1) : 0);
    data += 2;
    size -= 2;

    CServer server;
    server.setPasswordVerifier(passwordVerifier());
    auto served = std::make_shared<FuzzRoot>();
    server.addBaseObject(served);
    auto top = std::make_shared<FuzzObject>();
    served->addNetObject(top);
    top->addNetObject(std::make_shared<FuzzObject>());
    served->addNetObject(std::make_shared<FuzzObject>());

    CClient client = server.createClient();
    auto mirror = std::make_shared<FuzzRoot>();
    if (mode & 1) {
        client.setVirtual(true);
    } else {
        // The connecting end with a linked mirror root, as after a link request.
        client.linkToBaseNetObject(0, mirror);
        client.linkToBaseNetObject(1, mirror);
    }
    // Before or after the login exchange, on either end.
    if (mode & 2) {
        client.d_ptr()->authorised = true;
        client.d_ptr()->cutter.setMaxMessageSize(NETMSG_DEFAULT_MAX_SIZE);
    }

    // Two reads, so a message may be split between them.
    const size_t first = split - 2 < size ? split - 2 : size;
    client.d_ptr()->unpackData(CByteArray(data, first));
    if (first < size)
        client.d_ptr()->unpackData(CByteArray(data + first, size - first));

    client.removeAllBaseNetObjects();
    server.removeAllClients();
    return 0;
}
