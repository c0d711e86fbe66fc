#include "core/cbytearray.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/logger.h"
#include "core/assertfunction.h"
#include "text/cstring.h"
#include "text/unicode/unicode.h"

namespace {
const char* const kFile = "src/core/cbytearray.cpp";

void reportInvalidPosition(const char* function, int line)
{
    triggerAssertion_x("d && pos < (int) (d->m_size)", "invalid position in CByteArray::operator[]", function, kFile,
                       line);
}

// Code points of a text, decoded in one forward walk.
std::vector<unsigned int> codePoints(const CString& text)
{
    std::vector<unsigned int> result;
    const char* s = text.data();
    const size_t length = text.dataSize();
    size_t pos = 0;
    while (s && pos < length) {
        result.push_back(utf8GetChar(s + pos));
        pos += static_cast<size_t>(utf8SequenceLength(static_cast<unsigned char>(s[pos])));
    }
    return result;
}

uint8_t byteForHexChar(unsigned int c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    triggerAssertion_u("Illegal char for this function", QR_ASSERT_FUNCTION, kFile, __LINE__);
    return 0;
}
} // namespace

// ---- MemoryBlock ---------------------------------------------------------------------

MemoryBlock::MemoryBlock(size_t size, const void* data, bool wrapped)
{
    if (size == 0)
        return;
    if (wrapped) {
        if (data == nullptr) {
            // Nothing to wrap: the block stays empty rather than claiming bytes it lacks.
            triggerAssertion("data", QR_ASSERT_FUNCTION, kFile, __LINE__);
            return;
        }
        m_data = static_cast<uint8_t*>(const_cast<void*>(data));
        m_size = size;
        m_wrapped = true;
        return;
    }
    m_data = static_cast<uint8_t*>(std::malloc(size));
    if (!m_data)
        return;
    m_size = size;
    if (data)
        std::memcpy(m_data, data, size);
}

MemoryBlock::MemoryBlock(uint8_t* data, size_t size, std::shared_ptr<void> owner)
{
    if (data == nullptr || size == 0)
        return;
    m_data = data;
    m_size = size;
    m_owner = std::move(owner);
}

MemoryBlock::MemoryBlock(const MemoryBlock& other)
{
    copyFrom(other);
}

MemoryBlock& MemoryBlock::operator=(const MemoryBlock& other)
{
    if (this == &other || m_data == other.m_data)
        return *this;
    release();
    copyFrom(other);
    return *this;
}

MemoryBlock::~MemoryBlock()
{
    release();
}

void MemoryBlock::release()
{
    if (!m_wrapped && !m_owner)
        std::free(m_data);
    m_owner.reset();
    m_data = nullptr;
    m_size = 0;
    m_wrapped = false;
}

void MemoryBlock::copyFrom(const MemoryBlock& other)
{
    m_data = nullptr;
    m_size = 0;
    m_wrapped = false;
    m_owner.reset();
    // Adopted bytes belong to their owner: a copy gets an allocation of its own.
    if (other.m_data == nullptr || other.m_size == 0)
        return;
    if (other.m_wrapped) {
        m_data = other.m_data;
        m_size = other.m_size;
        m_wrapped = true;
        return;
    }
    m_data = static_cast<uint8_t*>(std::malloc(other.m_size));
    if (!m_data)
        return;
    std::memcpy(m_data, other.m_data, other.m_size);
    m_size = other.m_size;
}

bool MemoryBlock::setSize(size_t size)
{
    if (m_wrapped) {
        triggerAssertion("!m_wrapped", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return false;
    }
    if (m_owner) {
        if (size == m_size)
            return true;
        // The owner's bytes cannot be resized in place: they move into an allocation of
        // our own, and the owner is let go.
        uint8_t* data = nullptr;
        if (size != 0) {
            data = static_cast<uint8_t*>(std::malloc(size));
            if (!data)
                return false;
            std::memcpy(data, m_data, size < m_size ? size : m_size);
        }
        release();
        m_data = data;
        m_size = size;
        return true;
    }
    if (size == 0) {
        std::free(m_data);
        m_data = nullptr;
        m_size = 0;
        return true;
    }
    if (size == m_size)
        return true;
    uint8_t* data = static_cast<uint8_t*>(std::realloc(m_data, size));
    if (!data)
        return false;
    m_data = data;
    m_size = size;
    return true;
}

// ---- CByteArrayRef -------------------------------------------------------------------

CByteArrayRef::CByteArrayRef() : d(nullptr) {}

CByteArrayRef::CByteArrayRef(const void* data, size_t size) : d(nullptr)
{
    if (size == 0)
        return;
    d = new (std::nothrow) MemoryBlock(size, data, true);
}

CByteArrayRef::CByteArrayRef(const CByteArrayRef& other) : d(other.d)
{
    if (d)
        d->m_ref.fetch_add(1, std::memory_order_relaxed);
}

CByteArrayRef::CByteArrayRef(CByteArrayRef&& other) noexcept : d(other.d)
{
    other.d = nullptr;
}

CByteArrayRef& CByteArrayRef::operator=(const CByteArrayRef& other)
{
    if (other.d != d) {
        if (other.d)
            other.d->m_ref.fetch_add(1, std::memory_order_relaxed);
        reset(other.d);
    }
    return *this;
}

CByteArrayRef& CByteArrayRef::operator=(CByteArrayRef&& other) noexcept
{
    if (this != &other) {
        reset(other.d);
        other.d = nullptr;
    }
    return *this;
}

CByteArrayRef::~CByteArrayRef()
{
    reset(nullptr);
}

void CByteArrayRef::reset(MemoryBlock* block)
{
    if (d && d->m_ref.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete d;
    d = block;
}

bool CByteArrayRef::detach(size_t newSize, size_t keep)
{
    if (d && d->m_ref.load(std::memory_order_acquire) == 1) {
        if (d->m_wrapped) {
            triggerAssertion("!m_wrapped", QR_ASSERT_FUNCTION, kFile, __LINE__);
            return false;
        }
        return d->setSize(newSize);
    }
    MemoryBlock* block = new (std::nothrow) MemoryBlock(newSize, nullptr, false);
    if (!block)
        return false;
    if (newSize != 0 && block->m_size != newSize) {
        delete block;
        return false;
    }
    if (d && keep) {
        const size_t n = keep < newSize ? keep : newSize;
        if (n)
            std::memcpy(block->m_data, d->m_data, n);
    }
    reset(block);
    return true;
}

char CByteArrayRef::operator[](int pos) const
{
    if (!d || pos < 0 || static_cast<size_t>(pos) >= d->m_size) {
        reportInvalidPosition(QR_ASSERT_FUNCTION, __LINE__);
        return 0;
    }
    return static_cast<char>(d->m_data[pos]);
}

bool CByteArrayRef::operator==(const CByteArrayRef& other) const
{
    const size_t size = getSize();
    if (size != other.getSize())
        return false;
    return size == 0 || std::memcmp(d->m_data, other.d->m_data, size) == 0;
}

size_t CByteArrayRef::getSize() const
{
    return d ? d->m_size : 0;
}

const void* CByteArrayRef::getData() const
{
    return d ? d->m_data : nullptr;
}

bool CByteArrayRef::contentsMatchesData(const void* data, size_t len) const
{
    if (len == 0 || data == nullptr || getSize() != len)
        return false;
    return std::memcmp(d->m_data, data, len) == 0;
}

bool CByteArrayRef::isEmpty() const
{
    return d == nullptr || d->m_size == 0;
}

bool CByteArrayRef::isString() const
{
    if (isEmpty())
        return false;
    const void* zero = std::memchr(d->m_data, 0, d->m_size);
    if (!zero)
        return true;
    return static_cast<const uint8_t*>(zero) == d->m_data + d->m_size - 1;
}

CString CByteArrayRef::generateDump(bool withSpaces) const
{
    if (isEmpty())
        return CString();
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(d->m_size * (withSpaces ? 3 : 2));
    for (size_t i = 0; i < d->m_size; ++i) {
        const uint8_t byte = d->m_data[i];
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
        if (withSpaces)
            text += ' ';
    }
    return CString(text);
}

// ---- CByteArray ----------------------------------------------------------------------

CByteArray::CByteArray() = default;

CByteArray::CByteArray(const CByteArrayRef& other)
{
    if (!other.isEmpty()) {
        d = new (std::nothrow) MemoryBlock(other.getSize(), other.getData(), false);
    }
}

CByteArray::CByteArray(const CByteArray& other) : CByteArrayRef(other) {}

CByteArray::CByteArray(CByteArray&& other) noexcept : CByteArrayRef(std::move(other)) {}

CByteArray::CByteArray(const void* data, size_t size)
{
    if (size != 0)
        d = new (std::nothrow) MemoryBlock(size, data, false);
}

CByteArray CByteArray::adopt(void* data, size_t size, std::shared_ptr<void> owner)
{
    CByteArray array;
    if (data != nullptr && size != 0)
        array.d = new (std::nothrow) MemoryBlock(static_cast<uint8_t*>(data), size, std::move(owner));
    return array;
}

CByteArray::CByteArray(const CString& hex)
{
    const std::vector<unsigned int> chars = codePoints(hex);
    if (chars.size() % 2 != 0) {
        triggerAssertion("false", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    auto value = [](unsigned int c) -> unsigned int {
        if (c >= '0' && c <= '9')
            return c - 0x30;
        return (c - 87) & 0xFF;
    };
    std::vector<uint8_t> bytes;
    bytes.reserve(chars.size() / 2);
    for (size_t i = 0; i < chars.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>((value(chars[i]) * 16 + value(chars[i + 1])) & 0xFF));
    if (!bytes.empty())
        append(bytes.data(), bytes.size());
}

CByteArray& CByteArray::operator=(const CByteArray& other)
{
    CByteArrayRef::operator=(other);
    return *this;
}

CByteArray& CByteArray::operator=(CByteArray&& other) noexcept
{
    CByteArrayRef::operator=(std::move(other));
    return *this;
}

CByteArray::~CByteArray() = default;

CByteArray& CByteArray::append(const void* data, size_t len)
{
    if (len == 0)
        return *this;
    const size_t oldSize = getSize();
    if (len > SIZE_MAX - oldSize)
        return *this;
    // Bytes taken from this very block would move with the resize: copy them first.
    std::vector<uint8_t> own;
    if (data && d && d->m_data && static_cast<const uint8_t*>(data) >= d->m_data
        && static_cast<const uint8_t*>(data) < d->m_data + d->m_size) {
        own.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
        data = own.data();
    }
    if (!detach(oldSize + len, oldSize))
        return *this;
    if (data)
        std::memcpy(d->m_data + oldSize, data, len);
    return *this;
}

CByteArray& CByteArray::append(const CByteArrayRef& other)
{
    if (other.isEmpty())
        return *this;
    // Hold the other block: it may be ours.
    const CByteArrayRef source(other);
    return append(source.getData(), source.getSize());
}

CByteArray& CByteArray::operator+=(const CByteArrayRef& other)
{
    return append(other);
}

CByteArray& CByteArray::insert(unsigned int pos, const void* data, unsigned int len)
{
    const size_t oldSize = getSize();
    if (data == nullptr || len == 0 || pos > oldSize)
        return *this;
    std::vector<uint8_t> own;
    if (d && d->m_data && static_cast<const uint8_t*>(data) >= d->m_data
        && static_cast<const uint8_t*>(data) < d->m_data + d->m_size) {
        own.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
        data = own.data();
    }
    if (!detach(oldSize + len, oldSize))
        return *this;
    std::memmove(d->m_data + pos + len, d->m_data + pos, oldSize - pos);
    std::memcpy(d->m_data + pos, data, len);
    return *this;
}

CByteArray& CByteArray::insert(unsigned int pos, const CByteArrayRef& other)
{
    const unsigned int len = static_cast<unsigned int>(other.getSize());
    if (other.isEmpty() || len == 0)
        return *this;
    const CByteArrayRef source(other);
    return insert(pos, source.getData(), len);
}

CByteArray& CByteArray::remove(int pos, int count)
{
    const size_t size = getSize();
    if (pos < 0 || count <= 0 || static_cast<size_t>(pos) >= size)
        return *this;
    const size_t n = static_cast<size_t>(count) < size - static_cast<size_t>(pos) ? static_cast<size_t>(count)
                                                                                   : size - static_cast<size_t>(pos);
    if (!detach(size, size))
        return *this;
    std::memmove(d->m_data + pos, d->m_data + pos + n, size - pos - n);
    detach(size - n, size - n);
    return *this;
}

bool CByteArray::setSize(size_t size)
{
    detach(size, getSize());
    return true;
}

char& CByteArray::operator[](int pos)
{
    if (!d || pos < 0 || static_cast<size_t>(pos) >= d->m_size) {
        reportInvalidPosition(QR_ASSERT_FUNCTION, __LINE__);
        // A private spare byte, so that a write through the answer touches no array.
        static thread_local char spare;
        spare = 0;
        return spare;
    }
    return reinterpret_cast<char&>(d->m_data[pos]);
}

uint8_t* CByteArray::data()
{
    const size_t size = getSize();
    if (size == 0)
        return nullptr;
    if (!detach(size, size))
        return nullptr;
    return d->m_data;
}

CByteArray CByteArray::fromDump(const CString& dump)
{
    CString text = dump.toLower();
    if (text.contains(' '))
        text.remove(CString(" "));
    const std::vector<unsigned int> chars = codePoints(text);
    if (chars.size() % 2 != 0) {
        triggerAssertion("!\"Illegal dump string - odd number of symbols\"", QR_ASSERT_FUNCTION,
                         kFile, __LINE__);
        return CByteArray();
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(chars.size() / 2);
    for (size_t i = 0; i < chars.size(); i += 2) {
        const uint8_t high = byteForHexChar(chars[i]);
        const uint8_t low = byteForHexChar(chars[i + 1]);
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes.empty() ? CByteArray() : CByteArray(bytes.data(), bytes.size());
}
