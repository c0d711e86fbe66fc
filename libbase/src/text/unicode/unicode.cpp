#include "text/unicode/unicode.h"

#include <algorithm>
#include <cstdarg>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/logger.h"
#include "core/assertfunction.h"
#include "text/unicode/unicode_p.h"

namespace {
#include "text/unicode/unicodetables.inc"
}

namespace {

// General categories in the order the table generator numbers them.
enum Category : uint8_t {
    Cn, Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe, Pi, Pf, Po,
    Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co
};

// The record of `c`; code points without a table entry share the unassigned record.
const ucd_tables::Record& recordOf(unsigned int c)
{
    static constexpr ucd_tables::Record kUnassigned{Cn, 0, ucd_tables::kNoDelta, ucd_tables::kNoDelta};
    unsigned int page;
    if (c <= ucd_tables::kLowEnd)
        page = c >> 8;
    else if (c >= ucd_tables::kHighStart && c <= ucd_tables::kHighEnd)
        page = ucd_tables::kLowPages + ((c - ucd_tables::kHighStart) >> 8);
    else
        return kUnassigned;
    return ucd_tables::kRecords[ucd_tables::kPages[ucd_tables::kPageIndex[page]][c & 0xFF]];
}

Category categoryOf(unsigned int c)
{
    return static_cast<Category>(recordOf(c).category);
}

// Simple (one code point) mappings of UnicodeData; the code point itself when none.
unsigned int simpleUpper(unsigned int c)
{
    return c + static_cast<unsigned int>(ucd_tables::kDeltas[recordOf(c).upperDelta]);
}

unsigned int simpleLower(unsigned int c)
{
    return c + static_cast<unsigned int>(ucd_tables::kDeltas[recordOf(c).lowerDelta]);
}

const ucd_tables::SpecialCase* specialCaseOf(unsigned int c)
{
    const auto* begin = std::begin(ucd_tables::kSpecialCases);
    const auto* end = std::end(ucd_tables::kSpecialCases);
    const auto* it = std::lower_bound(begin, end, c,
        [](const ucd_tables::SpecialCase& e, unsigned int v) { return e.c < v; });
    return it != end && it->c == c ? it : nullptr;
}

const ucd_tables::TitleCase* titleCaseOf(unsigned int c)
{
    const auto* begin = std::begin(ucd_tables::kTitleCases);
    const auto* end = std::end(ucd_tables::kTitleCases);
    const auto* it = std::lower_bound(begin, end, c,
        [](const ucd_tables::TitleCase& e, unsigned int v) { return e.title < v; });
    return it != end && it->title == c ? it : nullptr;
}

bool isLetter(Category cat)
{
    return cat == Lu || cat == Ll || cat == Lt || cat == Lm || cat == Lo;
}

bool isMark(Category cat)
{
    return cat == Mn || cat == Mc || cat == Me;
}

constexpr size_t kNoLimit = SIZE_MAX;

// Decodes the sequence at `p` only when every byte of it lies within `avail` bytes, so
// that a text with a byte length is never read past its end.
unsigned int decodeWithin(const unsigned char* p, size_t avail)
{
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return lead;
    int len;
    unsigned int c;
    if ((lead & 0xE0) == 0xC0) {
        len = 2;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4;
        c = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
        len = 5;
        c = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
        len = 6;
        c = lead & 0x01;
    } else {
        return UTF8_INVALID_CHAR;
    }
    for (int i = 1; i < len; ++i) {
        // A zero byte is not 10xxxxxx either, so a terminator inside ends the decoding.
        if (static_cast<size_t>(i) >= avail || (p[i] & 0xC0) != 0x80)
            return UTF8_INVALID_CHAR;
        c = (c << 6) | (p[i] & 0x3F);
    }
    return c;
}

// One step of the sequence-length rule over zero-terminated text, never past the zero.
size_t stepToZero(const unsigned char* p)
{
    const size_t len = utf8SequenceLength(p[0]);
    size_t k = 1;
    while (k < len && p[k] != 0)
        ++k;
    return k;
}

} // namespace

unsigned int utf8GetChar(const char* p)
{
    if (!p)
        return UTF8_INVALID_CHAR;
    return decodeWithin(reinterpret_cast<const unsigned char*>(p), kNoLimit);
}

int unicharToUtf8(unsigned int c, char* out)
{
    int len;
    unsigned char prefix;
    if (c < 0x80) {
        len = 1;
        prefix = 0x00;
    } else if (c < 0x800) {
        len = 2;
        prefix = 0xC0;
    } else if (c < 0x10000) {
        len = 3;
        prefix = 0xE0;
    } else if (c < 0x200000) {
        len = 4;
        prefix = 0xF0;
    } else if (c < 0x4000000) {
        len = 5;
        prefix = 0xF8;
    } else {
        len = 6;
        prefix = 0xFC;
    }
    if (out) {
        for (int i = len - 1; i > 0; --i) {
            out[i] = static_cast<char>(0x80 | (c & 0x3F));
            c >>= 6;
        }
        // The lead byte keeps only the payload bits its form has room for (one bit for
        // the 6-byte form), so the top bits of a 32-bit value never corrupt the prefix.
        const unsigned int payload = len == 1 ? 0x7Fu : (0xFFu >> (len + 1));
        out[0] = static_cast<char>(prefix | (c & payload));
    }
    return len;
}

ptrdiff_t utf8ByteOffset(const char* text, size_t n, size_t length)
{
    if (n == 0)
        return 0;
    if (!text)
        return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t pos = 0;
    for (size_t i = 0; i < n; ++i) {
        if (pos >= length)
            return -1;
        pos += utf8SequenceLength(p[pos]);
    }
    // A sequence cut off by the end counts as a character that ends at the end.
    return static_cast<ptrdiff_t>(pos > length ? length : pos);
}

ptrdiff_t utf8ByteOffset(const char* text, size_t n)
{
    if (n == 0)
        return 0;
    if (!text)
        return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t pos = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[pos] == 0)
            return -1;
        pos += stepToZero(p + pos);
    }
    return static_cast<ptrdiff_t>(pos);
}

ptrdiff_t utf8_pointer_to_offset(const char* text, const char* pos)
{
    if (!text || !pos)
        return 0;
    const bool before = pos < text;
    const auto* p = reinterpret_cast<const unsigned char*>(before ? pos : text);
    const auto* end = reinterpret_cast<const unsigned char*>(before ? text : pos);
    ptrdiff_t count = 0;
    while (p < end) {
        p += utf8SequenceLength(*p);
        ++count;
    }
    return before ? -count : count;
}

size_t utf8_strlen(const char* text, size_t max)
{
    if (!text || max == 0)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t count = 0;
    if (static_cast<int32_t>(static_cast<uint32_t>(max)) < 0) {
        for (size_t pos = 0; p[pos] != 0; pos += stepToZero(p + pos))
            ++count;
        return count;
    }
    size_t pos = 0;
    while (pos < max && p[pos] != 0) {
        const size_t len = utf8SequenceLength(p[pos]);
        if (len > max - pos)
            break;  // this character does not end within the limit
        pos += stepToZero(p + pos);
        ++count;
    }
    return count;
}

namespace {

constexpr const char kSourceFile[] = "src/text/unicode/unicode.cpp";

// Reports a conversion that must not happen (a surrogate or out-of-range code point,
// cut-off input that the caller did not ask to keep) as a failed assertion.
void reportConversionFault(const char* function, int line)
{
    triggerAssertion("false", function, kSourceFile, line);
}

template <typename T>
T* allocateArray(size_t count)
{
    if (count > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T*>(std::malloc(count * sizeof(T)));
}

// The smallest code point that needs a sequence of `len` bytes; anything below it in
// that form is overlong.
unsigned int minimumForLength(size_t len)
{
    static constexpr unsigned int kMinimum[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    return kMinimum[len];
}

} // namespace

uint16_t* utf8ToUtf16(const char* text, size_t length, int* itemsRead, int* itemsWritten)
{
    const auto fail = [&](size_t at, bool setRead) -> uint16_t* {
        if (itemsWritten)
            *itemsWritten = 0;
        if (setRead && itemsRead)
            *itemsRead = static_cast<int>(std::min<size_t>(at, INT_MAX));
        return nullptr;
    };
    if (length == 0 || !text) {
        uint16_t* out = allocateArray<uint16_t>(1);
        if (!out)
            return nullptr;
        out[0] = 0;
        if (itemsRead)
            *itemsRead = 0;
        if (itemsWritten)
            *itemsWritten = 0;
        return out;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(text);

    // First pass: validate and count the units.
    size_t pos = 0;
    size_t units = 0;
    while (pos < length && s[pos] != 0) {
        const unsigned char lead = s[pos];
        if (lead < 0x80) {
            ++units;
            ++pos;
            continue;
        }
        if (lead < 0xC0 || lead >= 0xFE)
            return fail(pos, true);
        const size_t len = utf8SequenceLength(lead);
        bool partial = false;
        for (size_t i = 1; i < len; ++i) {
            if (pos + i >= length || s[pos + i] == 0) {
                partial = true;
                break;
            }
            if ((s[pos + i] & 0xC0) != 0x80)
                return fail(pos, true);
        }
        if (partial) {
            if (!itemsRead) {
                reportConversionFault(QR_ASSERT_FUNCTION, __LINE__);
                return fail(pos, false);
            }
            break;  // convert what lies before the cut-off sequence
        }
        const unsigned int c = decodeWithin(s + pos, len);
        if (c < minimumForLength(len))
            return fail(pos, true);
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            reportConversionFault(QR_ASSERT_FUNCTION, __LINE__);
            return fail(pos, true);
        }
        units += c > 0xFFFF ? 2 : 1;
        pos += len;
    }
    // The counts are ints: refuse texts they cannot describe.
    if (pos > INT_MAX || units > INT_MAX - 1)
        return fail(0, false);

    uint16_t* out = allocateArray<uint16_t>(units + 1);
    if (!out)
        return fail(0, false);
    size_t w = 0;
    for (size_t r = 0; r < pos;) {
        const size_t len = utf8SequenceLength(s[r]);
        const unsigned int c = decodeWithin(s + r, len);
        if (c > 0xFFFF) {
            out[w++] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[w++] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[w++] = static_cast<uint16_t>(c);
        }
        r += len;
    }
    out[w] = 0;
    if (itemsWritten)
        *itemsWritten = static_cast<int>(w);
    if (itemsRead)
        *itemsRead = static_cast<int>(pos);
    return out;
}

char* utf16ToUtf8(const uint16_t* text, int length, int* itemsRead, int* itemsWritten)
{
    const auto fail = [&](size_t at, bool setRead) -> char* {
        if (itemsWritten)
            *itemsWritten = 0;
        if (setRead && itemsRead)
            *itemsRead = static_cast<int>(std::min<size_t>(at, INT_MAX));
        return nullptr;
    };
    const bool unlimited = length < 0;
    const size_t limit = unlimited ? SIZE_MAX : static_cast<size_t>(length);

    // First pass: pair the surrogates and count the bytes.
    size_t i = 0;
    size_t bytes = 0;
    bool waiting = false;
    size_t highAt = 0;
    unsigned int high = 0;
    while (text && i < limit && text[i] != 0) {
        const unsigned int u = text[i];
        if (waiting) {
            if (u < 0xDC00 || u > 0xDFFF) {
                reportConversionFault(QR_ASSERT_FUNCTION, __LINE__);
                return fail(highAt, true);
            }
            bytes += unicharToUtf8(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00), nullptr);
            waiting = false;
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            waiting = true;
            high = u;
            highAt = i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            reportConversionFault(QR_ASSERT_FUNCTION, __LINE__);
            return fail(i, true);
        } else {
            bytes += unicharToUtf8(u, nullptr);
        }
        ++i;
    }
    size_t converted = i;
    if (waiting) {
        if (!itemsRead) {
            reportConversionFault(QR_ASSERT_FUNCTION, __LINE__);
            return fail(0, false);
        }
        converted = highAt;  // the unpaired high surrogate stays unconverted
    }
    if (converted > INT_MAX || bytes > INT_MAX - 1)
        return fail(0, false);

    char* out = allocateArray<char>(bytes + 1);
    if (!out)
        return fail(0, false);
    size_t w = 0;
    for (size_t r = 0; r < converted; ++r) {
        unsigned int c = text[r];
        if (c >= 0xD800 && c <= 0xDBFF) {
            ++r;
            c = 0x10000 + ((c - 0xD800) << 10) + (text[r] - 0xDC00u);
        }
        w += unicharToUtf8(c, out + w);
    }
    out[w] = 0;
    if (itemsWritten)
        *itemsWritten = static_cast<int>(w);
    if (itemsRead)
        *itemsRead = static_cast<int>(converted);
    return out;
}

namespace {

// Collects the output of a case routine: counts always, writes only when given a buffer,
// so the same walk first measures the result and then fills a buffer of exactly that size.
struct CaseSink {
    char* out;
    size_t size = 0;

    void put(unsigned int c) { size += unicharToUtf8(c, out ? out + size : nullptr); }
    void copy(const unsigned char* p, size_t n)
    {
        if (out)
            std::memcpy(out + size, p, n);
        size += n;
    }
};

// A text with an end: `end` is the byte limit, SIZE_MAX when only the zero byte ends it.
struct TextView {
    const unsigned char* s;
    size_t end;

    bool atEnd(size_t pos) const { return pos >= end || s[pos] == 0; }
    // The character at `pos`, or the failure value when its sequence does not decode
    // within the text.
    unsigned int charAt(size_t pos) const { return decodeWithin(s + pos, end - pos); }
    // Bytes of the sequence at `pos` by the sequence-length rule, cut at the text's end.
    size_t spanAt(size_t pos) const
    {
        const size_t len = utf8SequenceLength(s[pos]);
        size_t k = 1;
        while (k < len && !atEnd(pos + k))
            ++k;
        return k;
    }
};

// Lithuanian: does an accent above (class 230) follow before the next base character?
bool moreAbove(const TextView& t, size_t pos)
{
    while (!t.atEnd(pos)) {
        const int cls = unicharCombiningClass(t.charAt(pos));
        if (cls == 0)
            return false;
        if (cls == 230)
            return true;
        pos += t.spanAt(pos);
    }
    return false;
}

// Writes a full mapping from the special-casing table: up to three code points.
void putAll(CaseSink& sink, const uint32_t (&mapping)[3])
{
    for (uint32_t m : mapping)
        if (m != 0)
            sink.put(m);
}

// A full mapping that is more than the character mapping to itself.
bool isRealMapping(const uint32_t (&mapping)[3], unsigned int c)
{
    return mapping[0] != 0 && !(mapping[0] == c && mapping[1] == 0);
}

size_t real_tolower(const TextView& t, char* out, LocaleType locale)
{
    CaseSink sink{out};
    size_t pos = 0;
    while (!t.atEnd(pos)) {
        const size_t span = t.spanAt(pos);
        const unsigned int c = t.charAt(pos);
        if (c == UTF8_INVALID_CHAR) {
            sink.copy(t.s + pos, span);
            pos += span;
            continue;
        }
        const size_t next = pos + span;
        const Category cat = categoryOf(c);

        if (locale == LocaleTypeTurkic && c == 0x49) {
            if (!t.atEnd(next) && t.charAt(next) == 0x307) {
                sink.put(0x69);
                pos = next + t.spanAt(next);
            } else {
                sink.put(0x131);
                pos = next;
            }
            continue;
        }
        if (locale == LocaleTypeLithuanian && (c == 0xCC || c == 0xCD || c == 0x128)) {
            sink.put(0x69);
            sink.put(0x307);
            sink.put(c == 0xCC ? 0x300 : c == 0xCD ? 0x301 : 0x303);
            pos = next;
            continue;
        }
        if (locale == LocaleTypeLithuanian && (c == 0x49 || c == 0x4A || c == 0x12E)
            && moreAbove(t, next)) {
            sink.put(simpleLower(c));
            sink.put(0x307);
            pos = next;
            continue;
        }
        if (c == 0x3A3) {
            // Simplified final-sigma test: only the very next character counts.
            const bool beforeLetter = !t.atEnd(next) && isLetter(categoryOf(t.charAt(next)));
            sink.put(beforeLetter ? 0x3C3 : 0x3C2);
            pos = next;
            continue;
        }
        if (cat == Lu || cat == Lt) {
            const auto* special = specialCaseOf(c);
            if (special && isRealMapping(special->lower, c)) {
                putAll(sink, special->lower);
            } else {
                unsigned int m = simpleLower(c);
                if (m == c && cat == Lt)
                    if (const auto* title = titleCaseOf(c))
                        m = title->lower;
                if (m != c)
                    sink.put(m);
                else
                    sink.copy(t.s + pos, span);
            }
            pos = next;
            continue;
        }
        sink.copy(t.s + pos, span);
        pos = next;
    }
    return sink.size;
}

size_t real_toupper(const TextView& t, char* out)
{
    CaseSink sink{out};
    size_t pos = 0;
    while (!t.atEnd(pos)) {
        const size_t span = t.spanAt(pos);
        const unsigned int c = t.charAt(pos);
        const size_t next = pos + span;
        if (c == 0x345) {
            // The iota subscript moves behind the marks that follow it.
            size_t p = next;
            while (!t.atEnd(p) && isMark(categoryOf(t.charAt(p)))) {
                const size_t markSpan = t.spanAt(p);
                sink.copy(t.s + p, markSpan);
                p += markSpan;
            }
            sink.put(0x399);
            pos = p;
            continue;
        }
        const Category cat = c == UTF8_INVALID_CHAR ? Cn : categoryOf(c);
        if (cat == Ll || cat == Lt) {
            const auto* special = specialCaseOf(c);
            if (special && isRealMapping(special->upper, c)) {
                putAll(sink, special->upper);
            } else {
                unsigned int m = simpleUpper(c);
                if (m == c && cat == Lt)
                    if (const auto* title = titleCaseOf(c))
                        m = title->upper;
                if (m != c)
                    sink.put(m);
                else
                    sink.copy(t.s + pos, span);
            }
            pos = next;
            continue;
        }
        sink.copy(t.s + pos, span);
        pos = next;
    }
    return sink.size;
}

// Runs a case routine twice: once to measure, once into a buffer of exactly that size.
template <typename Routine>
char* convertCase(const char* text, size_t length, Routine routine)
{
    if (!text)
        length = 0;
    const TextView t{reinterpret_cast<const unsigned char*>(text), length};
    const size_t size = length == 0 ? 0 : routine(t, nullptr);
    char* out = allocateArray<char>(size + 1);
    if (!out)
        return nullptr;
    if (size != 0)
        routine(t, out);
    out[size] = 0;
    return out;
}

} // namespace

namespace unicode_internal {

LocaleType localeTypeOfName(const char* name)
{
    if (!name || name[0] == 0)
        return LocaleTypeNone;
    if ((name[0] == 't' && name[1] == 'r') || (name[0] == 'a' && name[1] == 'z'))
        return LocaleTypeTurkic;
    if (name[0] == 'l' && name[1] == 't')
        return LocaleTypeLithuanian;
    return LocaleTypeNone;
}

const char* generalCategoryName(unsigned int c)
{
    static constexpr const char* kNames[] = {
        "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps",
        "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co"};
    static_assert(std::size(kNames) == Co + 1);
    return kNames[categoryOf(c)];
}

char* strDown(const char* text, size_t length, LocaleType locale)
{
    return convertCase(text, length,
        [locale](const TextView& t, char* out) { return real_tolower(t, out, locale); });
}

} // namespace unicode_internal

char* utf8StrDown(const char* text, size_t length)
{
    return unicode_internal::strDown(text, length, localeType());
}

char* utf8StrUp(const char* text, size_t length)
{
    return convertCase(text, length, [](const TextView& t, char* out) { return real_toupper(t, out); });
}

unsigned int unichar_tolower(unsigned int c)
{
    const Category cat = categoryOf(c);
    if (cat == Lu)
        return simpleLower(c);
    if (cat == Lt)
        if (const auto* title = titleCaseOf(c))
            return title->lower;
    return c;
}

unsigned int unicharToUpper(unsigned int c)
{
    // The simple mapping, never the first code point of a full mapping: that would
    // turn U+0149 into a bare apostrophe and U+01F0 into a J without its caron.
    const Category cat = categoryOf(c);
    if (cat == Ll)
        return simpleUpper(c);
    if (cat == Lt)
        if (const auto* title = titleCaseOf(c))
            return title->upper;
    return c;
}

int unicharCombiningClass(unsigned int c)
{
    return recordOf(c).combiningClass;
}

unsigned int* unicode_canonical_decomposition(unsigned int c, size_t* length)
{
    unsigned int parts[3] = {c, 0, 0};
    const unsigned int* source = parts;
    size_t count = 1;
    if (c >= 0xAC00 && c <= 0xD7A3) {
        const unsigned int s = c - 0xAC00;
        parts[0] = 0x1100 + s / 588;
        parts[1] = 0x1161 + (s % 588) / 28;
        count = 2;
        if (s % 28 != 0) {
            parts[2] = 0x11A7 + s % 28;
            count = 3;
        }
    } else if (c >= 0x00A0 && c <= 0x2FA1D) {
        const auto* begin = std::begin(ucd_tables::kDecompositions);
        const auto* end = std::end(ucd_tables::kDecompositions);
        const auto* it = std::lower_bound(begin, end, c,
            [](const ucd_tables::Decomposition& d, unsigned int v) { return d.c < v; });
        if (it != end && it->c == c) {
            source = ucd_tables::kDecompositionData + it->offset;
            count = it->length;
        }
    }
    unsigned int* out = allocateArray<unsigned int>(count);
    if (!out) {
        if (length)
            *length = 0;
        return nullptr;
    }
    std::memcpy(out, source, count * sizeof(unsigned int));
    if (length)
        *length = count;
    return out;
}

LocaleType localeType()
{
    return unicode_internal::localeTypeOfName(std::setlocale(LC_CTYPE, nullptr));
}

char* strconcat(const char* first, ...)
{
    if (!first)
        return nullptr;
    va_list args;
    va_start(args, first);
    size_t total = std::strlen(first);
    while (const char* s = va_arg(args, const char*))
        total += std::strlen(s);
    va_end(args);

    char* out = allocateArray<char>(total + 1);
    if (!out)
        return nullptr;
    size_t w = std::strlen(first);
    std::memcpy(out, first, w);
    va_start(args, first);
    while (const char* s = va_arg(args, const char*)) {
        const size_t n = std::strlen(s);
        std::memcpy(out + w, s, n);
        w += n;
    }
    va_end(args);
    out[w] = 0;
    return out;
}
