// CString members that turn numbers into text and back, fill in place markers, hash the
// bytes and compare file names in natural order.

#include <climits>
#include <cstring>
#include <locale>
#include <sstream>

#include "core/cbytearray.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "text/cstring.h"
#include "text/cstring_p.h"
#include "text/unicode/unicode.h"

namespace {
const char* const kFile = "src/text/cstring.cpp";

bool equalsIgnoringAsciiCase(const CString& s, const char* word)
{
    const size_t n = std::strlen(word);
    if (s.dataSize() != n)
        return false;
    const char* data = s.data();
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// "true" gives 1 and "false" 0, in any letter case.
bool readWord(const CString& s, long long* value)
{
    if (equalsIgnoringAsciiCase(s, "true")) {
        *value = 1;
        return true;
    }
    if (equalsIgnoringAsciiCase(s, "false")) {
        *value = 0;
        return true;
    }
    return false;
}
} // namespace

// ---- numbers to text -----------------------------------------------------------------

CString::CString(uint64_t value, int width, int base, char fillChar) : d(nullptr)
{
    if (fillChar == '\0') {
        triggerAssertion("fillChar != '\\0'", QR_ASSERT_FUNCTION, kFile,
                         __LINE__);
        return;
    }
    std::string digits;
    if (base == 16) {
        static const char hexDigits[] = "0123456789abcdef";
        do {
            digits.insert(digits.begin(), hexDigits[value & 0xF]);
            value >>= 4;
        } while (value);
    } else {
        digits = std::to_string(value);
    }
    if (width >= 1 && digits.size() < static_cast<size_t>(width))
        digits.insert(digits.begin(), static_cast<size_t>(width) - digits.size(), fillChar);
    if (base == 16)
        digits.insert(0, "0x");
    *this = CString(digits);
}

CString::CString(int value) : CString(std::to_string(value)) {}
CString::CString(unsigned int value) : CString(std::to_string(value)) {}
CString::CString(long value) : CString(std::to_string(value)) {}
CString::CString(unsigned long value) : CString(std::to_string(value)) {}
CString::CString(long long value) : CString(std::to_string(value)) {}
CString::CString(unsigned long long value) : CString(std::to_string(value)) {}
CString::CString(short value) : CString(std::to_string(value)) {}
CString::CString(unsigned short value) : CString(std::to_string(value)) {}
CString::CString(float value) : CString(fromNumber(value, 0, false)) {}
CString::CString(double value) : CString(fromNumber(value, 0, false)) {}

CString CString::trimNumberText(const std::string& text, bool keepAsIs)
{
    if (keepAsIs)
        return CString(text);
    const size_t separator = text.find_first_of(".,");
    if (separator == std::string::npos)
        return CString(text);
    const size_t lastKept = text.find_last_not_of('0');
    if (lastKept == separator)
        return CString(text.substr(0, separator));
    if (lastKept > separator && lastKept + 1 < text.size())
        return CString(text.substr(0, lastKept + 1));
    return CString(text);
}

// ---- text to numbers -----------------------------------------------------------------

template<typename T>
T CString::readValue(bool* ok) const
{
    if (ok)
        *ok = false;
    if (isEmpty())
        return 0;
    if constexpr (std::is_same_v<T, unsigned long long>) {
        const char first = d->data()[0];
        if (first < '0' || first > '9')
            return 0;
    }
    // Only ASCII can form a number: no byte beyond it is a digit, a sign or whitespace
    // in the classic locale, and bytes that are not valid UTF-8 are refused as well. So
    // such text fails at once, without a conversion that would report invalid bytes.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(d->data());
    for (size_t i = 0; i < d->length(); ++i)
        if (bytes[i] >= 0x80)
            return 0;
    std::istringstream stream(std::string(d->data(), d->length()));
    stream.imbue(std::locale::classic());
    T value{};
    stream >> value;
    if (stream.fail())
        return 0;
    stream >> std::ws;
    if (!stream.eof())
        return 0;
    if (ok)
        *ok = true;
    return value;
}

template long long CString::readValue<long long>(bool* ok) const;
template unsigned long long CString::readValue<unsigned long long>(bool* ok) const;
template double CString::readValue<double>(bool* ok) const;

int64_t CString::toInt64(bool* ok) const
{
    bool accepted = false;
    long long value = readValue<long long>(&accepted);
    if (!accepted && readWord(*this, &value))
        accepted = true;
    if (ok)
        *ok = accepted;
    return accepted ? value : 0;
}

int CString::toInt(bool* ok) const
{
    bool accepted = false;
    const int64_t value = toInt64(&accepted);
    if (accepted && (value < INT_MIN || value > INT_MAX))
        accepted = false;
    if (ok)
        *ok = accepted;
    return accepted ? static_cast<int>(value) : 0;
}

uint64_t CString::toUInt64(bool* ok) const
{
    bool accepted = false;
    unsigned long long value = readValue<unsigned long long>(&accepted);
    long long word = 0;
    if (!accepted && readWord(*this, &word)) {
        accepted = true;
        value = static_cast<unsigned long long>(word);
    }
    if (ok)
        *ok = accepted;
    return accepted ? value : 0;
}

unsigned int CString::toUInt(bool* ok) const
{
    bool accepted = false;
    const uint64_t value = toUInt64(&accepted);
    if (accepted && value > UINT_MAX)
        accepted = false;
    if (ok)
        *ok = accepted;
    return accepted ? static_cast<unsigned int>(value) : 0;
}

double CString::toDouble(bool* ok) const
{
    return readValue<double>(ok);
}

bool CString::toBool(bool* ok) const
{
    if (ok)
        *ok = false;
    if (isEmpty())
        return false;
    long long word = 0;
    if (readWord(*this, &word)) {
        if (ok)
            *ok = true;
        return word != 0;
    }
    bool accepted = false;
    const int64_t value = toInt64(&accepted);
    if (value < INT_MIN || value > INT_MAX)
        return false;
    if (ok)
        *ok = accepted;
    return value != 0;
}

// ---- place markers, hash, natural order ----------------------------------------------

CString CString::arg(const CString& a) const
{
    if (isEmpty() || std::memchr(d->data(), '%', d->length()) == nullptr)
        return *this;
    const char* text = d->data();
    const size_t length = d->length();
    for (int n = 1; n <= 98; ++n) {
        const std::string marker = "%" + std::to_string(n);
        std::string result;
        size_t copied = 0;
        bool found = false;
        size_t pos = 0;
        while (pos + marker.size() <= length) {
            const void* hit = memmem(text + pos, length - pos, marker.data(), marker.size());
            if (!hit)
                break;
            const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text);
            const size_t end = at + marker.size();
            if (end < length && text[end] >= '0' && text[end] <= '9') {
                // Part of a longer number ("%1" inside "%10"): not this marker.
                pos = end + 1;
                continue;
            }
            result.append(text + copied, at - copied);
            if (!a.isEmpty())
                result.append(a.data(), a.dataSize());
            copied = end;
            pos = end;
            found = true;
        }
        if (found) {
            result.append(text + copied, length - copied);
            return CString(result);
        }
    }
    return *this;
}

uint32_t CString::hash() const
{
    if (d == nullptr)
        return 0;
    uint32_t h = 0x811C9DC5u;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(d->data());
    for (size_t i = 0; s && i < d->length(); ++i) {
        h *= 16777619u;
        h ^= s[i];
    }
    return h;
}

namespace {
// One piece of a text in natural order: a run of ASCII digits, read as a number, or a
// single character, kept as its bytes.
struct NaturalToken
{
    bool isNumber = false;
    int32_t number = 0;
    const unsigned char* bytes = nullptr;
    size_t length = 0;
};

// Reads the token at `pos` and moves `pos` behind it.
NaturalToken nextNaturalToken(const unsigned char* s, size_t size, size_t& pos)
{
    NaturalToken token;
    if (s[pos] >= '0' && s[pos] <= '9') {
        token.isNumber = true;
        int64_t value = 0;
        bool outOfRange = false;
        while (pos < size && s[pos] >= '0' && s[pos] <= '9') {
            if (!outOfRange) {
                value = value * 10 + (s[pos] - '0');
                if (value > INT32_MAX)
                    outOfRange = true;
            }
            ++pos;
        }
        // Numbers beyond the 32-bit range count as 0.
        token.number = outOfRange ? 0 : static_cast<int32_t>(value);
        return token;
    }
    size_t step = static_cast<size_t>(utf8SequenceLength(s[pos]));
    if (step > size - pos)
        step = size - pos;
    token.bytes = s + pos;
    token.length = step;
    pos += step;
    return token;
}
} // namespace

bool CString::naturalSortLessThanComparison(const CString& a, const CString& b)
{
    if (a == b)
        return false;
    // The texts are compared piece by piece: characters by their bytes (for UTF-8 that
    // is code-point order), a digit run against a digit run by value, a non-digit before
    // a digit, and a text that ends first before the longer one. Runs of equal value
    // compare the text behind them, and texts that differ only in leading zeros are
    // equivalent, so the order is a strict weak order that sorting algorithms can rely on.
    const unsigned char* sa = reinterpret_cast<const unsigned char*>(a.data());
    const unsigned char* sb = reinterpret_cast<const unsigned char*>(b.data());
    const size_t na = a.dataSize();
    const size_t nb = b.dataSize();
    // Skip the common leading bytes quickly, back to the start of the piece in which they
    // end: both texts walk alike through identical bytes, so the pieces stay aligned.
    const size_t common = na < nb ? na : nb;
    size_t pieceStart = 0;
    size_t pos = 0;
    bool inDigits = false;
    while (pos < common && sa[pos] == sb[pos]) {
        const bool digit = sa[pos] >= '0' && sa[pos] <= '9';
        if (!(digit && inDigits))
            pieceStart = pos;
        inDigits = digit;
        const size_t step = static_cast<size_t>(utf8SequenceLength(sa[pos]));
        if (step > 1 && (pos + step > common || std::memcmp(sa + pos, sb + pos, step) != 0))
            break;
        pos += step;
    }
    // Behind a digit the differing piece may be a digit run that began earlier.
    const size_t start = inDigits ? pieceStart : pos;
    size_t pa = start;
    size_t pb = start;
    while (pa < na && pb < nb) {
        const NaturalToken ta = nextNaturalToken(sa, na, pa);
        const NaturalToken tb = nextNaturalToken(sb, nb, pb);
        if (ta.isNumber && tb.isNumber) {
            if (ta.number != tb.number)
                return ta.number < tb.number;
            continue;
        }
        if (ta.isNumber != tb.isNumber)
            return tb.isNumber;
        const size_t common = ta.length < tb.length ? ta.length : tb.length;
        const int order = std::memcmp(ta.bytes, tb.bytes, common);
        if (order != 0)
            return order < 0;
        if (ta.length != tb.length)
            return ta.length < tb.length;
    }
    return pa >= na && pb < nb;
}
