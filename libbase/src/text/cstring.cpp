#include "text/cstring.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/cbytearray.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "text/cstring_p.h"
#include "text/unicode/unicode.h"

namespace {
const char* const kFile = "src/text/cstring.cpp";

bool isTrimSpace(unsigned char c)
{
    return c == 9 || c == 10 || c == 13 || c == 32;
}

// Byte span of one character: its offset and its length, cut at the end of the text.
struct Span
{
    size_t offset;
    size_t length;
};

std::vector<Span> characterSpans(const char* data, size_t length)
{
    std::vector<Span> spans;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(data);
    size_t pos = 0;
    while (pos < length) {
        size_t step = static_cast<size_t>(utf8SequenceLength(s[pos]));
        if (step > length - pos)
            step = length - pos;
        spans.push_back({pos, step});
        pos += step;
    }
    return spans;
}
} // namespace

// ---- Character -----------------------------------------------------------------------

bool CString::Character::isDigit() const
{
    return m_code >= '0' && m_code <= '9';
}

bool CString::Character::isDigitOrAlpha() const
{
    return isDigit() || (m_code >= 'a' && m_code <= 'z') || (m_code >= 'A' && m_code <= 'Z');
}

char CString::Character::asAsciiChar() const
{
    return m_code < 256 ? static_cast<char>(m_code) : 0;
}

unsigned char CString::Character::asAsciiUChar() const
{
    return m_code < 256 ? static_cast<unsigned char>(m_code) : 0;
}

CString CString::Character::asAsciiString() const
{
    if (m_code >= 256)
        return CString();
    return CString(static_cast<char>(m_code));
}

CString CString::Character::asUtf8() const
{
    return CString(*this);
}

// ---- iterator ------------------------------------------------------------------------

CString::Character CString::iterator::operator*() const
{
    return m_string->at(m_index);
}

bool CString::iterator::operator==(const iterator& other) const
{
    return m_index == other.m_index && (m_string == other.m_string || *m_string == *other.m_string);
}

// ---- storage -------------------------------------------------------------------------


CString::CString(const char* text, int length) : d(nullptr)
{
    if (text == nullptr || length == 0)
        return;
    d = new (std::nothrow) CStringPrivate();
    if (!d) {
        triggerAssertion_x("d", "not enough memory", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    // A text that starts with its zero byte leaves storage without a buffer.
    d->assign(text, length < 0 ? SIZE_MAX : static_cast<size_t>(length));
}

CString::CString(char c) : d(new (std::nothrow) CStringPrivate())
{
    if (d && c != 0)
        d->assign(&c, 1);
}

CString::CString(const std::string& s) : d(new (std::nothrow) CStringPrivate())
{
    if (d)
        d->assign(s.data(), s.size());
}

CString::CString(Character c) : d(new (std::nothrow) CStringPrivate())
{
    if (d && c.characterCode() != 0) {
        char buffer[8];
        int n = unicharToUtf8(c.characterCode(), buffer);
        d->assign(buffer, static_cast<size_t>(n));
    }
}

CString::CString(const CString& other) : d(other.d)
{
    if (d)
        d->m_ref.fetch_add(1, std::memory_order_relaxed);
}

CString::CString(CString&& other) noexcept : d(other.d)
{
    other.d = nullptr;
}

CString::~CString()
{
    release();
}

CString& CString::operator=(const CString& other)
{
    if (other.d != d) {
        if (other.d)
            other.d->m_ref.fetch_add(1, std::memory_order_relaxed);
        release();
        d = other.d;
    }
    return *this;
}

CString& CString::operator=(CString&& other) noexcept
{
    if (this != &other) {
        release();
        d = other.d;
        other.d = nullptr;
    }
    return *this;
}

void CString::release()
{
    if (d && d->m_ref.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete d;
    d = nullptr;
}

void CString::makeNewDataIfNeed()
{
    if (d == nullptr) {
        d = new (std::nothrow) CStringPrivate();
        if (!d)
            triggerAssertion_x("d", "not enough memory", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    if (d->m_ref.load(std::memory_order_acquire) == 1)
        return;
    CStringPrivate* copy = new (std::nothrow) CStringPrivate(*d);
    release();
    d = copy;
    if (!d)
        triggerAssertion_x("d", "not enough memory", QR_ASSERT_FUNCTION, kFile, __LINE__);
}

int64_t CString::byteOffsetOf(size_t index) const
{
    if (index == 0)
        return 0;
    if (d == nullptr || d->data() == nullptr)
        return -1;
    if (index == d->numChars())
        return static_cast<int64_t>(d->length());
    const unsigned char* s = reinterpret_cast<const unsigned char*>(d->data());
    size_t length = d->length();
    size_t pos = 0;
    for (size_t i = 0; i < index; ++i) {
        if (pos >= length)
            return -1;
        pos += static_cast<size_t>(utf8SequenceLength(s[pos]));
    }
    return pos > length ? static_cast<int64_t>(length) : static_cast<int64_t>(pos);
}

// ---- observers -----------------------------------------------------------------------

uint64_t CString::length() const
{
    return d ? d->numChars() : 0;
}

uint64_t CString::dataSize() const
{
    return d ? d->length() : 0;
}

const char* CString::data() const
{
    return d ? d->data() : nullptr;
}

bool CString::isEmpty() const
{
    return d == nullptr || d->isEmpty();
}

void CString::clear()
{
    release();
}

std::string CString::toStdString() const
{
    if (isEmpty())
        return std::string();
    return std::string(d->data(), d->length());
}

CString::iterator CString::begin() const
{
    return iterator(this, isEmpty() ? UINT64_MAX : 0);
}

CString::iterator CString::end() const
{
    return iterator(this, isEmpty() ? UINT64_MAX : length());
}

CString::Character CString::operator[](size_t i) const
{
    return at(i);
}

CString::Character CString::at(size_t i) const
{
    if (i >= length()) {
        triggerAssertion("i < length()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return Character(0);
    }
    int64_t offset = byteOffsetOf(i);
    if (offset < 0)
        return Character(0);
    return Character(utf8GetChar(d->data() + offset));
}

// ---- editing -------------------------------------------------------------------------

CString& CString::operator+=(const CString& other)
{
    if (other.d == nullptr)
        return *this;
    // Keep the other block alive: it may be our own block, which the copy-on-write step
    // below would otherwise release.
    CString source(other);
    makeNewDataIfNeed();
    if (d)
        *d += *source.d;
    return *this;
}

CString& CString::operator+=(const char* text)
{
    if (text == nullptr)
        return *this;
    makeNewDataIfNeed();
    if (d)
        d->append(text, std::strlen(text));
    return *this;
}

CString& CString::operator+=(const std::string& s)
{
    size_t n = std::strlen(s.c_str());
    makeNewDataIfNeed();
    if (d)
        d->append(s.data(), n);
    return *this;
}

CString& CString::operator+=(char c)
{
    makeNewDataIfNeed();
    if (d && c != 0)
        d->append(&c, 1);
    return *this;
}

CString& CString::operator+=(Character c)
{
    makeNewDataIfNeed();
    if (d && c.characterCode() != 0) {
        char buffer[8];
        int n = unicharToUtf8(c.characterCode(), buffer);
        d->append(buffer, static_cast<size_t>(n));
    }
    return *this;
}

CString& CString::appendInteger(long long value)
{
    return *this += std::to_string(value);
}

CString& CString::appendInteger(unsigned long long value)
{
    return *this += std::to_string(value);
}

CString& CString::appendDouble(double value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << std::fixed << std::setprecision(6) << value;
    return *this += stream.str();
}

CString& CString::prepend(const CString& s)
{
    if (s.isEmpty())
        return *this;
    CString source(s);
    makeNewDataIfNeed();
    if (d)
        d->prepend(*source.d);
    return *this;
}

CString& CString::insert(const CString& s, size_t pos)
{
    if (s.isEmpty())
        return *this;
    if (pos > length()) {
        triggerAssertion("offset >= 0", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return *this;
    }
    int64_t offset = byteOffsetOf(pos);
    if (offset < 0) {
        triggerAssertion("offset >= 0", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return *this;
    }
    CString source(s);
    makeNewDataIfNeed();
    if (d)
        d->insert(*source.d, static_cast<size_t>(offset));
    return *this;
}

CString& CString::remove(size_t pos, size_t count)
{
    if (isEmpty())
        return *this;
    size_t chars = length();
    int64_t start = pos > chars ? -1 : byteOffsetOf(pos);
    if (start < 0) {
        triggerAssertion("startByteOffset >= 0", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return *this;
    }
    if (count > chars - pos)
        count = chars - pos;
    if (count == 0)
        return *this;
    int64_t end = byteOffsetOf(pos + count);
    if (end < start)
        end = static_cast<int64_t>(dataSize());
    makeNewDataIfNeed();
    if (d)
        d->remove(static_cast<size_t>(start), static_cast<size_t>(end - start));
    return *this;
}

CString& CString::pop_back(size_t n)
{
    if (n > length()) {
        triggerAssertion("startByteOffset >= 0", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return *this;
    }
    return remove(length() - n, n);
}

CString& CString::remove(const CString& s)
{
    return replace(s, CString());
}

CString& CString::replace(const CString& before, const CString& after)
{
    if (isEmpty() || before.isEmpty())
        return *this;
    const std::string needle(before.d->data(), before.d->length());
    const std::string replacement = after.isEmpty() ? std::string() : std::string(after.d->data(), after.d->length());
    std::string text(d->data(), d->length());

    // Every pass searches again from the start of the edited text, so occurrences that an
    // edit forms with the text around it are replaced too ("aab" with "ab" -> "ba" becomes
    // "baa"). That loop can only end when the replacement does not itself contain the
    // needle; when it does, the occurrences are replaced in one left-to-right pass that never
    // searches inserted text again.
    bool changed = false;
    if (replacement.find(needle) == std::string::npos) {
        // Bytes are moved one by one onto `out`, which never holds an occurrence; a
        // matcher state per byte of `out` tells when its end completes one. That is the
        // leftmost occurrence of the whole edited text (all occurrences have one length,
        // so the first to end is the first to start): it is dropped and the replacement
        // is fed through again ahead of the rest, so that occurrences it forms with the
        // text around it are found as a search from the start would find them.
        const size_t n = needle.size();
        std::vector<size_t> border(n, 0);
        for (size_t i = 1, k = 0; i < n; ++i) {
            while (k > 0 && needle[i] != needle[k])
                k = border[k - 1];
            if (needle[i] == needle[k])
                ++k;
            border[i] = k;
        }
        std::string out;
        std::vector<size_t> state;
        out.reserve(text.size());
        state.reserve(text.size());
        std::string pending; // replacement bytes still to feed, the next one last
        size_t next = 0;
        for (;;) {
            char c;
            if (!pending.empty()) {
                c = pending.back();
                pending.pop_back();
            } else if (next < text.size()) {
                c = text[next++];
            } else {
                break;
            }
            size_t q = state.empty() ? 0 : state.back();
            while (q > 0 && needle[q] != c)
                q = border[q - 1];
            if (needle[q] == c)
                ++q;
            out.push_back(c);
            state.push_back(q);
            if (q == n) {
                out.resize(out.size() - n);
                state.resize(state.size() - n);
                pending.append(replacement.rbegin(), replacement.rend());
                changed = true;
            }
        }
        text.swap(out);
    } else {
        std::string result;
        size_t pos = 0;
        for (size_t hit = text.find(needle); hit != std::string::npos; hit = text.find(needle, pos)) {
            result.append(text, pos, hit - pos);
            result += replacement;
            pos = hit + needle.size();
            changed = true;
        }
        result.append(text, pos, std::string::npos);
        text.swap(result);
    }
    if (!changed)
        return *this;
    makeNewDataIfNeed();
    if (!d)
        return *this;
    if (text.empty())
        d->remove(0, d->length()); // everything removed: a buffer holding only the terminator
    else
        d->assign(text.data(), text.size());
    return *this;
}

CString CString::replace(const CString& before, const CString& after) const
{
    CString copy(*this);
    copy.replace(before, after);
    return copy;
}

CString& CString::trim()
{
    *this = trimmed();
    return *this;
}

// ---- searching -----------------------------------------------------------------------

int64_t CString::find(const CString& s, size_t from, bool byteOffset) const
{
    if (isEmpty() || s.isEmpty())
        return -1;
    if (from > length()) {
        triggerAssertion("offset >= 0", QR_ASSERT_FUNCTION, kFile,
                         __LINE__);
        return -1;
    }
    int64_t start = byteOffsetOf(from);
    if (start < 0)
        return -1;
    int64_t hit = d->find(s.d->data(), static_cast<size_t>(start));
    if (hit < 0 || byteOffset)
        return hit;
    return static_cast<int64_t>(CStringPrivate::countChars(d->data(), static_cast<size_t>(hit)));
}

int64_t CString::find(const char* s, size_t from) const
{
    if (s == nullptr || *s == 0)
        return -1;
    return find(CString(s), from, false);
}

int64_t CString::find(char c, size_t from) const
{
    if (isEmpty())
        return -1;
    if (from > length()) {
        triggerAssertion("offset >= 0", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return -1;
    }
    int64_t start = byteOffsetOf(from);
    if (start < 0 || c == 0)
        return -1;
    const char* data = d->data();
    const void* hit = std::memchr(data + start, c, d->length() - static_cast<size_t>(start));
    if (!hit)
        return -1;
    return static_cast<int64_t>(
        CStringPrivate::countChars(data, static_cast<size_t>(static_cast<const char*>(hit) - data)));
}

int64_t CString::rfind(const CString& s, int from) const
{
    if (isEmpty() || s.isEmpty() || s.length() > length())
        return -1;
    const std::vector<Span> text = characterSpans(d->data(), d->length());
    const std::vector<Span> needle = characterSpans(s.d->data(), s.d->length());
    const int64_t count = static_cast<int64_t>(text.size());
    const int64_t needleCount = static_cast<int64_t>(needle.size());
    int64_t end = (from < 0 || from >= count) ? count - 1 : from;
    auto same = [&](int64_t t, int64_t n) {
        const Span& a = text[static_cast<size_t>(t)];
        const Span& b = needle[static_cast<size_t>(n)];
        return a.length == b.length && std::memcmp(d->data() + a.offset, s.d->data() + b.offset, a.length) == 0;
    };
    for (; end - (needleCount - 1) >= 0; --end) {
        int64_t n = needleCount - 1;
        int64_t t = end;
        while (n >= 0 && same(t, n)) {
            --n;
            --t;
        }
        if (n < 0)
            return end - (needleCount - 1);
    }
    return -1;
}

int64_t CString::findLast(const CString& s) const
{
    return rfind(s, -1);
}

bool CString::contains(const CString& s) const
{
    if (isEmpty() || s.isEmpty())
        return false;
    if (d == s.d)
        return true;
    return d->find(s.d->data(), 0) >= 0;
}

bool CString::contains(char c) const
{
    if (isEmpty() || c == 0)
        return false;
    return std::memchr(d->data(), c, d->length()) != nullptr;
}

bool CString::startsWith(const CString& s) const
{
    if (isEmpty() || s.isEmpty() || s.dataSize() > dataSize())
        return false;
    return std::memcmp(d->data(), s.d->data(), s.d->length()) == 0;
}

bool CString::endsWith(const CString& s) const
{
    if (isEmpty() || s.isEmpty() || s.dataSize() > dataSize())
        return false;
    return std::memcmp(d->data() + d->length() - s.d->length(), s.d->data(), s.d->length()) == 0;
}

bool CString::startsWith(Character c) const
{
    if (isEmpty())
        return false;
    return Character(utf8GetChar(d->data())) == c;
}

bool CString::endsWith(Character c) const
{
    if (isEmpty())
        return false;
    int64_t offset = byteOffsetOf(length() - 1);
    if (offset < 0)
        return false;
    return Character(utf8GetChar(d->data() + offset)) == c;
}

// ---- parts ---------------------------------------------------------------------------

CString CString::substr(size_t start, int end) const
{
    if (isEmpty())
        return CString();
    const size_t chars = length();
    if (end < -1)
        return CString();
    const size_t stop = end == -1 ? chars : static_cast<size_t>(end);
    if (stop > chars || stop <= start || start > chars)
        return CString();
    int64_t first = byteOffsetOf(start);
    if (first < 0)
        return CString();
    int64_t last;
    if (stop == chars) {
        last = static_cast<int64_t>(dataSize());
    } else {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(d->data());
        size_t pos = static_cast<size_t>(first);
        for (size_t i = start; i < stop && pos < d->length(); ++i)
            pos += static_cast<size_t>(utf8SequenceLength(s[pos]));
        last = static_cast<int64_t>(pos > d->length() ? d->length() : pos);
    }
    if (last <= first)
        return CString();
    CString result;
    result.d = new (std::nothrow) CStringPrivate();
    if (result.d)
        result.d->assign(d->data() + first, static_cast<size_t>(last - first));
    return result;
}

CString CString::left(size_t n) const
{
    if (n > length())
        return CString();
    return substr(0, static_cast<int>(n));
}

CString CString::substrBetweenDelimiters(const CString& left, const CString& right, size_t from, int limit) const
{
    int64_t start = find(left, from);
    if (start < 0 || (limit != -1 && start >= limit))
        return CString();
    const size_t inner = static_cast<size_t>(start) + left.length();
    int64_t stop = find(right, inner);
    if (stop < 0 || (limit != -1 && stop >= limit))
        return CString();
    return substr(inner, static_cast<int>(stop));
}

CString CString::trimmed() const
{
    if (isEmpty())
        return CString();
    const unsigned char* s = reinterpret_cast<const unsigned char*>(d->data());
    const size_t length = d->length();
    // One forward walk: the first byte of the first other character, and the end of the
    // last other character. Whitespace characters are single bytes.
    size_t pos = 0;
    size_t first = SIZE_MAX;
    size_t last = 0;
    while (pos < length) {
        size_t step = static_cast<size_t>(utf8SequenceLength(s[pos]));
        if (step > length - pos)
            step = length - pos;
        if (!(step == 1 && isTrimSpace(s[pos]))) {
            if (first == SIZE_MAX)
                first = pos;
            last = pos + step;
        }
        pos += step;
    }
    if (first == SIZE_MAX)
        return CString();
    if (first == 0 && last == length)
        return *this;
    CString result;
    result.d = new (std::nothrow) CStringPrivate();
    if (result.d)
        result.d->assign(d->data() + first, last - first);
    return result;
}

// ---- comparison ----------------------------------------------------------------------

bool CString::operator==(const CString& other) const
{
    if (d == other.d)
        return true;
    const bool empty = isEmpty();
    const bool otherEmpty = other.isEmpty();
    if (empty || otherEmpty)
        return empty && otherEmpty;
    return d->length() == other.d->length() && std::memcmp(d->data(), other.d->data(), d->length()) == 0;
}

bool CString::operator==(char c) const
{
    if (length() != 1)
        return false;
    return Character(utf8GetChar(d->data())) == c;
}

bool CString::operator==(Character c) const
{
    if (length() != 1)
        return false;
    return Character(utf8GetChar(d->data())) == c;
}

bool CString::operator<(const CString& other) const
{
    const char* a = data();
    const char* b = other.data();
    if (a == nullptr)
        return b != nullptr;
    if (b == nullptr)
        return false;
    return std::strcmp(a, b) < 0;
}

// ---- conversion ----------------------------------------------------------------------

CByteArray CString::toUtf8() const
{
    if (isEmpty()) {
        const char zero = 0;
        return CByteArray(&zero, 1);
    }
    return CByteArray(d->data(), d->length() + 1);
}

CByteArray CString::toUtf16() const
{
    if (isEmpty())
        return CByteArray();
    int written = 0;
    uint16_t* units = utf8ToUtf16(d->data(), d->length(), nullptr, &written);
    if (!units) {
        const uint16_t zero = 0;
        return CByteArray(&zero, sizeof(zero));
    }
    CByteArray result(units, (static_cast<size_t>(written) + 1) * sizeof(uint16_t));
    std::free(units);
    return result;
}

CString CString::fromUtf16(const void* text)
{
    if (text == nullptr || *static_cast<const uint16_t*>(text) == 0)
        return CString();
    int written = 0;
    char* bytes = utf16ToUtf8(static_cast<const uint16_t*>(text), -1, nullptr, &written);
    if (!bytes)
        return CString();
    CString result;
    result.d = new (std::nothrow) CStringPrivate();
    if (result.d)
        result.d->assign(bytes, static_cast<size_t>(written));
    std::free(bytes);
    return result;
}

CString CString::fromUtf16(const CByteArray& a)
{
    // Only a complete, zero-terminated array of units is read.
    const size_t units = a.getSize() / sizeof(uint16_t);
    if (units == 0)
        return CString();
    std::vector<uint16_t> copy(units + 1, 0);
    std::memcpy(copy.data(), a.getData(), units * sizeof(uint16_t));
    return fromUtf16(copy.data());
}

CString CString::fromUtf8(const CByteArray& a)
{
    if (a.isEmpty())
        return CString();
    const char* bytes = static_cast<const char*>(a.getData());
    const void* zero = std::memchr(bytes, 0, a.getSize());
    const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : a.getSize();
    if (n == 0)
        return CString();
    CString result;
    result.d = new (std::nothrow) CStringPrivate();
    if (result.d)
        result.d->assign(bytes, n);
    return result;
}

CString CString::convertedCase(char* (*convert)(const char*, size_t)) const
{
    if (isEmpty())
        return CString();
    CString copy(*this);
    copy.makeNewDataIfNeed();
    if (!copy.d)
        return *this;
    char* converted = convert(copy.d->data(), copy.d->length());
    if (!converted)
        return copy;
    copy.d->assign(converted, SIZE_MAX);
    std::free(converted);
    return copy;
}

CString CString::toLower() const
{
    return convertedCase(utf8StrDown);
}

CString CString::toUpper() const
{
    return convertedCase(utf8StrUp);
}
