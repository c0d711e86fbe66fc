#pragma once
// The storage block behind CString: the UTF-8 bytes with a terminating zero, the byte
// length and the code-point count, kept in step through every byte-level edit.

#include <atomic>
#include <cstddef>
#include <cstdint>

class CStringPrivate
{
public:
    CStringPrivate() = default;
    CStringPrivate(const CStringPrivate& other);
    ~CStringPrivate();

    CStringPrivate& operator=(const CStringPrivate& other);
    CStringPrivate& operator=(const char* text);
    // At most `n` bytes of `text`, fewer when a zero byte comes first; SIZE_MAX means the
    // whole zero-terminated text.
    void assign(const char* text, size_t n);

    CStringPrivate& operator+=(const CStringPrivate& other);
    CStringPrivate& operator+=(const char* text);
    // Appends exactly `n` bytes.
    void append(const char* text, size_t n);

    void prepend(CStringPrivate& other);
    void prepend(const char* text);
    void insert(const CStringPrivate& other, size_t offset);
    void insert(const char* text, size_t offset);
    void remove(size_t offset, size_t count);

    bool contains(const CStringPrivate& other) const;
    bool contains(const char* text) const;
    // Byte offset of the first match at or after `from`, -1 when none.
    int64_t find(const CStringPrivate& other, size_t from) const;
    int64_t find(const char* text, size_t from) const;

    // A zeroed buffer of `n` bytes; count 0.
    void setSize(size_t n);
    void recalcLength();

    size_t length() const { return m_length; }
    size_t numChars() const { return m_numChars; }
    char* data() const { return m_data; }
    bool isEmpty() const { return m_data == nullptr || m_length == 0; }
    void clear();

    // Number of characters in `n` bytes at `text`, stepping by the sequence-length rule.
    static size_t countChars(const char* text, size_t n);

    // Shares of this block held by CString objects.
    std::atomic<int> m_ref{1};

private:
    bool copyFrom(const CStringPrivate& other);
    int64_t findBytes(const char* needle, size_t needleLength, size_t from) const;

    char* m_data = nullptr;
    size_t m_length = 0;
    size_t m_numChars = 0;
};
