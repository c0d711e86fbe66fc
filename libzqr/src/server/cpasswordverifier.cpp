#include "server/cpasswordverifier.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

namespace {

const char kHex[] = "0123456789abcdef";

std::string pvHex(const uint8_t* data, size_t size)
{
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(kHex[data[i] >> 4]);
        out.push_back(kHex[data[i] & 15]);
    }
    return out;
}

int pvNibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 2 * size hexadecimal digits.
bool pvUnhex(const std::string& text, uint8_t* out, size_t size)
{
    if (text.size() != size * 2) {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        const int hi = pvNibble(text[2 * i]);
        const int lo = pvNibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

// Decimal digits only, at most seven of them, no sign or blanks.
bool pvCount(const std::string& text, uint32_t& out)
{
    if (text.empty() || text.size() > 7) {
        return false;
    }
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + uint32_t(c - '0');
    }
    out = value;
    return true;
}

} // namespace

bool CPasswordVerifier::derive(const CString& password, std::array<uint8_t, kHashSize>& out) const
{
    const char* data = password.data();
    const int size = data ? int(password.dataSize()) : 0;
    return PKCS5_PBKDF2_HMAC(data ? data : "", size, m_salt.data(), int(m_salt.size()), int(m_iterations),
                             EVP_sha256(), int(out.size()), out.data()) == 1;
}

bool CPasswordVerifier::setPassword(const CString& password)
{
    *this = CPasswordVerifier();
    if (password.isEmpty()) {
        return true;
    }
    if (RAND_bytes(m_salt.data(), int(m_salt.size())) != 1) {
        *this = CPasswordVerifier();
        return false;
    }
    m_iterations = kIterations;
    if (!derive(password, m_hash)) {
        *this = CPasswordVerifier();
        return false;
    }
    m_set = true;
    return true;
}

void CPasswordVerifier::refuseEveryPassword()
{
    *this = CPasswordVerifier();
    m_iterations = kMinIterations;
    m_set = true;
}

bool CPasswordVerifier::fromText(const CString& text)
{
    const std::string s = text.toStdString();
    std::string parts[4];
    size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t end = i < 3 ? s.find('$', begin) : s.size();
        if (end == std::string::npos) {
            return false;
        }
        parts[i] = s.substr(begin, end - begin);
        begin = end + 1;
    }
    CPasswordVerifier read;
    if (parts[0] != kScheme || !pvCount(parts[1], read.m_iterations) || read.m_iterations < kMinIterations ||
        read.m_iterations > kMaxIterations || !pvUnhex(parts[2], read.m_salt.data(), kSaltSize) ||
        !pvUnhex(parts[3], read.m_hash.data(), kHashSize)) {
        return false;
    }
    read.m_set = true;
    *this = read;
    return true;
}

CString CPasswordVerifier::toText() const
{
    if (!m_set) {
        return CString();
    }
    return CString(std::string(kScheme) + "$" + std::to_string(m_iterations) + "$" +
                   pvHex(m_salt.data(), m_salt.size()) + "$" + pvHex(m_hash.data(), m_hash.size()));
}

bool CPasswordVerifier::check(const CString& candidate) const
{
    if (!m_set) {
        return candidate.isEmpty();
    }
    std::array<uint8_t, kHashSize> derived{};
    if (!derive(candidate, derived)) {
        return false;
    }
    const bool same = CRYPTO_memcmp(derived.data(), m_hash.data(), kHashSize) == 0;
    OPENSSL_cleanse(derived.data(), derived.size());
    return same;
}

bool CPasswordVerifier::operator==(const CPasswordVerifier& other) const
{
    return m_set == other.m_set &&
           (!m_set || (m_iterations == other.m_iterations && m_salt == other.m_salt && m_hash == other.m_hash));
}
