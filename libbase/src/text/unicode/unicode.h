#pragma once
// UTF-8 mechanics, UTF-8/UTF-16 conversion, case mapping and canonical decomposition
// over read-only tables compiled from the Unicode character database.

#include <cstddef>
#include <cstdint>

// Which locale-specific case rules apply when lower-casing.
enum LocaleType : int {
    LocaleTypeNone = 0,
    LocaleTypeTurkic = 1,      // Turkish and Azeri: dotted and dotless i
    LocaleTypeLithuanian = 2,  // keeps the dot of i under accents above
};

// Length of the UTF-8 sequence that starts with `lead`: 1 below 0xC0 (a stray
// continuation byte steps on its own), 2 below 0xE0, 3 below 0xF0, 4 below 0xF8,
// 5 below 0xFC, 6 below 0xFE, and 1 for 0xFE and 0xFF. Every walk over UTF-8 steps
// with this rule and checks nothing else.
constexpr int utf8SequenceLength(unsigned char lead) noexcept
{
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4
         : lead < 0xFC ? 5 : lead < 0xFE ? 6 : 1;
}

// The value utf8GetChar returns for a sequence that does not decode.
constexpr unsigned int UTF8_INVALID_CHAR = 0xFFFFFFFFu;

// Decodes the sequence at `p`: its code point, or 0xFFFFFFFF when a byte breaks the
// form (a zero byte inside the sequence included). Overlong forms, surrogates and
// values above 0x10FFFF are returned as decoded.
unsigned int utf8GetChar(const char* p);

// Encodes `c` (1 to 6 bytes) into `out` when it is not null; writes no terminator.
// Returns the number of bytes of the encoding.
int unicharToUtf8(unsigned int c, char* out);

// Byte offset of character `n` within the first `length` bytes of `text`: 0 for n 0,
// the byte length for n equal to the character count, -1 when there are fewer than n.
ptrdiff_t utf8ByteOffset(const char* text, size_t n, size_t length);
// The same over zero-terminated text.
ptrdiff_t utf8ByteOffset(const char* text, size_t n);

// Number of characters from `text` up to `pos`; negated when `pos` lies before `text`.
ptrdiff_t utf8_pointer_to_offset(const char* text, const char* pos);

// Number of characters before the zero byte; with a limit, only the characters that end
// within `max` bytes. A limit whose low 32 bits read as negative (SIZE_MAX) means none.
size_t utf8_strlen(const char* text, size_t max = SIZE_MAX);

// New zero-terminated UTF-16 array (free with free()), or null when the text does not
// convert. `length` is the byte limit; the walk also stops at a zero byte.
uint16_t* utf8ToUtf16(const char* text, size_t length, int* itemsRead, int* itemsWritten);

// New zero-terminated UTF-8 text (free with free()), or null when the units do not
// convert. `length` counts units; a negative one reads up to the zero unit.
char* utf16ToUtf8(const uint16_t* text, int length, int* itemsRead, int* itemsWritten);

// New zero-terminated lower-/upper-cased copies (free with free()), or null when they
// cannot be allocated. `length` is a byte count; SIZE_MAX reads up to the zero byte.
// Lower-casing applies the Turkic or Lithuanian rules of the current LC_CTYPE locale.
char* utf8StrDown(const char* text, size_t length);
char* utf8StrUp(const char* text, size_t length);

// Single-character case maps: the one-code-point mapping, or `c` itself.
unsigned int unichar_tolower(unsigned int c);
unsigned int unicharToUpper(unsigned int c);

// Canonical combining class of `c`.
int unicharCombiningClass(unsigned int c);

// New array (free with free()) of the full canonical decomposition of `c`, or `c`
// itself when it has none; the count goes to `*length`. Null with a count of 0 when
// the array cannot be allocated.
unsigned int* unicode_canonical_decomposition(unsigned int c, size_t* length);

// The case rules of the current LC_CTYPE locale: 1 for names beginning "tr" or "az",
// 2 for "lt", 0 otherwise.
LocaleType localeType();

// New text (free with free()) holding every text up to the null pointer, in order;
// null when `first` is null.
char* strconcat(const char* first, ...);
