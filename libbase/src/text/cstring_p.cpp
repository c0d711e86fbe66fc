#include "text/cstring_p.h"

#include <cstdlib>
#include <cstring>

#include "core/logger.h"
#include "core/assertfunction.h"
#include "text/unicode/unicode.h"

namespace {
const char* const kFile = "src/text/cstring_p.cpp";

// A buffer of n + 1 bytes, or null.
char* allocateBuffer(size_t n)
{
    if (n == SIZE_MAX)
        return nullptr;
    return static_cast<char*>(std::malloc(n + 1));
}

char* growBuffer(char* data, size_t n)
{
    if (n == SIZE_MAX)
        return nullptr;
    return static_cast<char*>(std::realloc(data, n + 1));
}
} // namespace

size_t CStringPrivate::countChars(const char* text, size_t n)
{
    size_t count = 0;
    size_t pos = 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (pos < n) {
        pos += utf8SequenceLength(s[pos]);
        ++count;
    }
    return count;
}

CStringPrivate::CStringPrivate(const CStringPrivate& other)
{
    copyFrom(other);
}

CStringPrivate::~CStringPrivate()
{
    std::free(m_data);
}

bool CStringPrivate::copyFrom(const CStringPrivate& other)
{
    if (other.isEmpty()) {
        clear();
        return true;
    }
    char* buffer = allocateBuffer(other.m_length);
    if (!buffer) {
        triggerAssertion_x("data", "not enough memory", QR_ASSERT_FUNCTION, kFile,
                           __LINE__);
        return false;
    }
    std::memcpy(buffer, other.m_data, other.m_length);
    buffer[other.m_length] = 0;
    std::free(m_data);
    m_data = buffer;
    m_length = other.m_length;
    m_numChars = other.m_numChars;
    return true;
}

CStringPrivate& CStringPrivate::operator=(const CStringPrivate& other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

CStringPrivate& CStringPrivate::operator=(const char* text)
{
    assign(text, SIZE_MAX);
    return *this;
}

void CStringPrivate::assign(const char* text, size_t n)
{
    size_t length = 0;
    if (text) {
        if (n == SIZE_MAX) {
            length = std::strlen(text);
        } else {
            length = strnlen(text, n);
        }
    }
    if (length == 0) {
        clear();
        return;
    }
    char* buffer = allocateBuffer(length);
    if (!buffer) {
        triggerAssertion("data", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    // The source may lie inside the buffer being replaced, so copy before freeing.
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    std::free(m_data);
    m_data = buffer;
    m_length = length;
    recalcLength();
}

CStringPrivate& CStringPrivate::operator+=(const CStringPrivate& other)
{
    if (other.m_length == 0 || other.m_data == nullptr)
        return *this;
    size_t addedChars = other.m_numChars;
    size_t addedLength = other.m_length;
    size_t oldLength = m_length;
    char* buffer = growBuffer(m_data, oldLength + addedLength);
    if (!buffer) {
        triggerAssertion_x("data != nullptr", "not enough memory",
                           QR_ASSERT_FUNCTION, kFile, __LINE__);
        return *this;
    }
    // `other` may be this block; its bytes now live in the new buffer.
    const char* source = (&other == this) ? buffer : other.m_data;
    std::memmove(buffer + oldLength, source, addedLength);
    buffer[oldLength + addedLength] = 0;
    m_data = buffer;
    m_length = oldLength + addedLength;
    m_numChars += addedChars;
    return *this;
}

CStringPrivate& CStringPrivate::operator+=(const char* text)
{
    if (text)
        append(text, std::strlen(text));
    return *this;
}

void CStringPrivate::append(const char* text, size_t n)
{
    if (n == 0 || text == nullptr)
        return;
    // Text from inside our own buffer would move with the realloc.
    bool inside = m_data && text >= m_data && text < m_data + m_length + 1;
    size_t insideOffset = inside ? static_cast<size_t>(text - m_data) : 0;
    size_t oldLength = m_length;
    if (n > SIZE_MAX - 1 - oldLength) {
        triggerAssertion_x("data != nullptr", "not enough memory", QR_ASSERT_FUNCTION,
                           kFile, __LINE__);
        return;
    }
    char* buffer = growBuffer(m_data, oldLength + n);
    if (!buffer) {
        triggerAssertion_x("data != nullptr", "not enough memory", QR_ASSERT_FUNCTION,
                           kFile, __LINE__);
        return;
    }
    const char* source = inside ? buffer + insideOffset : text;
    std::memmove(buffer + oldLength, source, n);
    buffer[oldLength + n] = 0;
    m_data = buffer;
    m_length = oldLength + n;
    m_numChars += countChars(buffer + oldLength, n);
}

void CStringPrivate::prepend(CStringPrivate& other)
{
    if (other.isEmpty())
        return;
    if (isEmpty()) {
        copyFrom(other);
        return;
    }
    size_t total = other.m_length + m_length;
    char* buffer = allocateBuffer(total);
    if (!buffer) {
        triggerAssertion_x("data != nullptr", "not enough memory", QR_ASSERT_FUNCTION,
                           kFile, __LINE__);
        return;
    }
    std::memcpy(buffer, other.m_data, other.m_length);
    std::memcpy(buffer + other.m_length, m_data, m_length);
    buffer[total] = 0;
    std::free(m_data);
    m_data = buffer;
    m_length = total;
    recalcLength();
}

void CStringPrivate::prepend(const char* text)
{
    if (!text || !*text)
        return;
    CStringPrivate other;
    other.assign(text, SIZE_MAX);
    prepend(other);
}

void CStringPrivate::insert(const CStringPrivate& other, size_t offset)
{
    if (other.isEmpty())
        return;
    if (isEmpty()) {
        copyFrom(other);
        return;
    }
    if (offset > m_length)
        return;
    // Copy the inserted bytes first: `other` may be this block.
    CStringPrivate inserted(other);
    if (inserted.m_data == nullptr)
        return;
    size_t oldLength = m_length;
    size_t total = oldLength + inserted.m_length;
    char* buffer = growBuffer(m_data, total);
    if (!buffer) {
        triggerAssertion_x("data != nullptr", "not enough memory",
                           QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    std::memmove(buffer + offset + inserted.m_length, buffer + offset, oldLength - offset);
    std::memcpy(buffer + offset, inserted.m_data, inserted.m_length);
    buffer[total] = 0;
    m_data = buffer;
    m_length = total;
    recalcLength();
}

void CStringPrivate::insert(const char* text, size_t offset)
{
    if (!text || !*text || isEmpty() || offset >= m_length)
        return;
    CStringPrivate other;
    other.assign(text, SIZE_MAX);
    insert(other, offset);
}

void CStringPrivate::remove(size_t offset, size_t count)
{
    if (m_data == nullptr || offset > m_length)
        return;
    if (count > m_length - offset)
        count = m_length - offset;
    if (count == 0)
        return;
    size_t newLength = m_length - count;
    std::memmove(m_data + offset, m_data + offset + count, m_length - offset - count);
    m_data[newLength] = 0;
    m_length = newLength;
    // Shrinking cannot really fail; keep the larger buffer when it does.
    if (char* buffer = growBuffer(m_data, newLength))
        m_data = buffer;
    recalcLength();
}

int64_t CStringPrivate::findBytes(const char* needle, size_t needleLength, size_t from) const
{
    if (m_data == nullptr || from >= m_length || needleLength > m_length - from)
        return -1;
    const char* end = m_data + m_length;
    const char* p = m_data + from;
    while (static_cast<size_t>(end - p) >= needleLength) {
        const void* hit = std::memchr(p, needle[0], static_cast<size_t>(end - p) - needleLength + 1);
        if (!hit)
            return -1;
        const char* candidate = static_cast<const char*>(hit);
        if (std::memcmp(candidate, needle, needleLength) == 0) {
            int64_t offset = candidate - m_data;
            if (offset >= 2147483647)
                triggerAssertion("offset < INT_MAX", QR_ASSERT_FUNCTION, kFile,
                                 __LINE__);
            return offset;
        }
        p = candidate + 1;
    }
    return -1;
}

bool CStringPrivate::contains(const CStringPrivate& other) const
{
    if (other.isEmpty())
        return isEmpty();
    return findBytes(other.m_data, other.m_length, 0) >= 0;
}

bool CStringPrivate::contains(const char* text) const
{
    if (text == nullptr)
        return isEmpty();
    if (*text == 0)
        return false;
    return findBytes(text, std::strlen(text), 0) >= 0;
}

int64_t CStringPrivate::find(const CStringPrivate& other, size_t from) const
{
    if ((isEmpty() && other.isEmpty()) || &other == this)
        return from == 0 ? 0 : -1;
    if (other.isEmpty())
        return -1;
    return findBytes(other.m_data, other.m_length, from);
}

int64_t CStringPrivate::find(const char* text, size_t from) const
{
    if (text == nullptr || *text == 0)
        return -1;
    return findBytes(text, std::strlen(text), from);
}

void CStringPrivate::setSize(size_t n)
{
    char* buffer = allocateBuffer(n);
    if (!buffer) {
        triggerAssertion_x("data", "not enough memory", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    std::memset(buffer, 0, n + 1);
    std::free(m_data);
    m_data = buffer;
    m_length = n;
    m_numChars = 0;
}

void CStringPrivate::recalcLength()
{
    m_numChars = m_data ? countChars(m_data, m_length) : 0;
}

void CStringPrivate::clear()
{
    std::free(m_data);
    m_data = nullptr;
    m_length = 0;
    m_numChars = 0;
}
