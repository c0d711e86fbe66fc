#pragma once
// The text value of the program: UTF-8 bytes with their code-point count, shared
// copy-on-write. Every length, position and count is in code points unless a member
// says otherwise.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <sstream>
#include <concepts>
#include <string>
#include <type_traits>

class CByteArray;
class CStringPrivate;

class CString
{
public:
    // One code point.
    class Character
    {
    public:
        constexpr explicit Character(unsigned int code = 0) : m_code(code) {}

        constexpr unsigned int characterCode() const { return m_code; }
        bool isDigit() const;
        bool isDigitOrAlpha() const;
        // The code as a byte when it is below 256, else 0.
        char asAsciiChar() const;
        unsigned char asAsciiUChar() const;
        // One raw byte for codes below 256 (not their UTF-8 form); empty otherwise.
        CString asAsciiString() const;
        CString asUtf8() const;

        bool operator==(const Character& other) const { return m_code == other.m_code; }
        bool operator!=(const Character& other) const { return m_code != other.m_code; }
        bool operator<(const Character& other) const { return m_code < other.m_code; }
        // A char is widened as a signed byte, so bytes of 0x80 and more match no code.
        bool operator==(char c) const { return static_cast<long long>(m_code) == static_cast<signed char>(c); }
        bool operator!=(char c) const { return !(*this == c); }
        bool operator<(char c) const { return static_cast<long long>(m_code) < static_cast<signed char>(c); }

    private:
        unsigned int m_code;
    };

    // Walks a string character by character; every step of operator* decodes from the
    // start of the text, so a full walk costs time quadratic in the length.
    class iterator
    {
    public:
        iterator(const CString* string, uint64_t index) : m_string(string), m_index(index) {}
        Character operator*() const;
        iterator& operator++() { ++m_index; return *this; }
        iterator operator++(int) { iterator old = *this; ++m_index; return old; }
        iterator& operator--() { --m_index; return *this; }
        iterator operator--(int) { iterator old = *this; --m_index; return old; }
        bool operator==(const iterator& other) const;
        bool operator!=(const iterator& other) const { return !(*this == other); }
        uint64_t index() const { return m_index; }

    private:
        const CString* m_string;
        uint64_t m_index;
    };
    using const_iterator = iterator;

    constexpr CString() noexcept : d(nullptr) {}
    CString(const char* text, int length = -1);
    CString(char c);
    CString(const std::string& s);
    CString(Character c);
    CString(const CString& other);
    CString(CString&& other) noexcept;
    ~CString();
    CString& operator=(const CString& other);
    CString& operator=(CString&& other) noexcept;

    // Numbers to text.
    // `value` in base 16 ("0x" prefix, lower-case digits) when `base` is 16, else decimal;
    // fewer than `width` digits are padded in front with `fillChar`.
    CString(uint64_t value, int width, int base = 10, char fillChar = ' ');
    CString(int value);
    CString(unsigned int value);
    CString(long value);
    CString(unsigned long value);
    CString(long long value);
    CString(unsigned long long value);
    CString(short value);
    CString(unsigned short value);
    // Fixed notation with six decimals, trailing zeros removed.
    CString(float value);
    CString(double value);

    // A number as an output string stream formats it. precision >= 0 switches on fixed
    // notation (0 keeps six decimals); a negative precision keeps the general format.
    // Unless keepZeros is set (or the precision is negative), trailing decimal zeros go.
    template<typename T>
    static CString fromNumber(T value, int precision = 0, bool keepZeros = false)
    {
        std::ostringstream stream;
        if (precision >= 0)
            stream << std::fixed;
        if (precision > 0)
            stream << std::setprecision(precision);
        if constexpr (std::is_enum_v<T>)
            stream << static_cast<std::underlying_type_t<T>>(value);
        else if constexpr (sizeof(T) == 1 && std::is_integral_v<T>)
            stream << static_cast<int>(value);
        else
            stream << value;
        return trimNumberText(stream.str(), precision < 0 || keepZeros);
    }

    // Observers.
    uint64_t length() const;   // code points
    uint64_t dataSize() const; // bytes
    const char* data() const;  // null without storage or buffer
    bool isEmpty() const;
    bool empty() const { return isEmpty(); }
    void clear();
    std::string toStdString() const;

    iterator begin() const;
    iterator end() const;
    iterator cbegin() const { return begin(); }
    iterator cend() const { return end(); }

    // Characters, by index from the start (each access walks from the first byte).
    Character operator[](size_t i) const;
    Character at(size_t i) const;

    // Editing.
    CString& operator+=(const CString& other);
    CString& operator+=(const char* text);
    CString& operator+=(const std::string& s);
    CString& operator+=(char c);
    CString& operator+=(Character c);
    // Integers and enumerations as decimal digits, floating-point values with exactly six
    // decimals.
    template<typename T,
             typename std::enable_if_t<(std::is_arithmetic_v<T> || std::is_enum_v<T>) && !std::is_same_v<T, char>,
                                       int> = 0>
    CString& operator+=(T value)
    {
        if constexpr (std::is_enum_v<T>)
            return appendInteger(static_cast<std::underlying_type_t<T>>(value));
        else if constexpr (std::is_floating_point_v<T>)
            return appendDouble(static_cast<double>(value));
        else
            return appendInteger(value);
    }

    CString& prepend(const CString& s);
    CString& insert(const CString& s, size_t pos);
    CString& remove(size_t pos, size_t count);
    CString& pop_back(size_t n);
    // Removes `s` until no occurrence is left.
    CString& remove(const CString& s);
    // Replaces occurrences of `before` by `after`. A shorter `after` is replaced until no
    // occurrence is left, also none that the edits form; an `after` as long or longer
    // (it may contain `before`) is put in by one left-to-right pass that never searches
    // inserted text again, so the call always ends.
    CString& replace(const CString& before, const CString& after);
    CString replace(const CString& before, const CString& after) const;
    CString& trim();

    // Searching: character indexes, -1 when there is no match.
    int64_t find(const CString& s, size_t from = 0, bool byteOffset = false) const;
    int64_t find(const char* s, size_t from = 0) const;
    int64_t find(char c, size_t from = 0) const;
    int64_t rfind(const CString& s, int from = -1) const;
    int64_t findLast(const CString& s) const;
    bool contains(const CString& s) const;
    bool contains(char c) const;
    bool startsWith(const CString& s) const;
    bool endsWith(const CString& s) const;
    bool startsWith(Character c) const;
    bool endsWith(Character c) const;

    // Parts: `end` is an end index (not a count); -1 means the end of the text.
    CString substr(size_t start, int end = -1) const;
    CString left(size_t n) const;
    CString substrBetweenDelimiters(const CString& left, const CString& right, size_t from = 0,
                                    int limit = -1) const;
    CString trimmed() const;

    // Comparison.
    bool operator==(const CString& other) const;
    bool operator!=(const CString& other) const { return !(*this == other); }
    bool operator==(char c) const;
    bool operator!=(char c) const { return !(*this == c); }
    bool operator==(Character c) const;
    bool operator!=(Character c) const { return !(*this == c); }
    bool operator<(const CString& other) const;

    // Conversion.
    CByteArray toUtf8() const;  // the bytes and a terminating zero
    CByteArray toUtf16() const; // machine-order UTF-16 units and a zero unit
    static CString fromUtf16(const void* text);
    static CString fromUtf16(const CByteArray& a);
    static CString fromUtf8(const CByteArray& a);
    CString toLower() const;
    CString toUpper() const;

    // Text to numbers. Never throw or log; `ok` (may be null) receives whether the text
    // was accepted, and a failure gives 0 or false.
    template<typename T> T readValue(bool* ok = nullptr) const;
    int64_t toInt64(bool* ok = nullptr) const;
    int toInt(bool* ok = nullptr) const;
    uint64_t toUInt64(bool* ok = nullptr) const;
    unsigned int toUInt(bool* ok = nullptr) const;
    double toDouble(bool* ok = nullptr) const;
    bool toBool(bool* ok = nullptr) const;

    // A copy with the lowest-numbered place marker (%1 .. %98) replaced by `a`.
    CString arg(const CString& a) const;
    // 32-bit FNV-1 of the bytes; 0 without storage.
    uint32_t hash() const;
    // True when `a` sorts before `b` with digit runs compared by value.
    static bool naturalSortLessThanComparison(const CString& a, const CString& b);

private:
    void makeNewDataIfNeed();
    // A copy whose bytes went through one of the whole-text case conversions.
    CString convertedCase(char* (*convert)(const char*, size_t)) const;
    void release();
    int64_t byteOffsetOf(size_t index) const;
    CString& appendInteger(long long value);
    CString& appendInteger(unsigned long long value);
    template<typename I> CString& appendInteger(I value)
    {
        if constexpr (std::is_signed_v<I>)
            return appendInteger(static_cast<long long>(value));
        else
            return appendInteger(static_cast<unsigned long long>(value));
    }
    CString& appendDouble(double value);
    static CString trimNumberText(const std::string& text, bool keepAsIs);

    CStringPrivate* d;
};

extern template long long CString::readValue<long long>(bool* ok) const;
extern template unsigned long long CString::readValue<unsigned long long>(bool* ok) const;
extern template double CString::readValue<double>(bool* ok) const;

// A copy of `a` with `b` appended as operator+= appends it. `a` must be a CString itself:
// were it converted to one, std::string + "text" would become ambiguous wherever this
// header is seen.
template<typename A, typename T>
    requires std::same_as<A, CString> && requires(CString& s, const T& v) { s += v; }
CString operator+(const A& a, const T& b)
{
    CString result(a);
    if constexpr (std::is_array_v<T>)
        result += static_cast<const char*>(b);
    else
        result += b;
    return result;
}

inline CString operator+(const char* a, const CString& b)
{
    CString result(a);
    result += b;
    return result;
}

template<>
struct std::hash<CString>
{
    size_t operator()(const CString& s) const noexcept { return s.hash(); }
};
