// Feeds arbitrary bytes to the Unicode routines as UTF-8 and as UTF-16: nothing may read
// past the given length, and whatever converts must convert back to the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/unicode/unicode.h"
#include "text/unicode/unicode_p.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void fuzzUtf8(const char* text, size_t size)
{
    int read = -1, written = -1;
    if (uint16_t* units = utf8ToUtf16(text, size, &read, &written)) {
        check(read >= 0 && static_cast<size_t>(read) <= size && written >= 0);
        int back = -1;
        char* again = utf16ToUtf8(units, written, nullptr, &back);
        // An empty text may come as a null pointer, which memcmp must not be given.
        check(again != nullptr && back == read
              && (read == 0 || std::memcmp(again, text, static_cast<size_t>(read)) == 0));
        std::free(again);
        std::free(units);
    }
    std::free(utf8ToUtf16(text, size, nullptr, nullptr));

    for (LocaleType locale : {LocaleTypeNone, LocaleTypeTurkic, LocaleTypeLithuanian})
        std::free(unicode_internal::strDown(text, size, locale));
    std::free(utf8StrUp(text, size));

    const size_t count = utf8_strlen(text, size);
    check(count <= size);
    for (size_t n = 0; n <= count + 1; ++n) {
        const ptrdiff_t offset = utf8ByteOffset(text, n, size);
        check(offset >= -1 && offset <= static_cast<ptrdiff_t>(size));
    }
}

void fuzzUtf16(const uint8_t* data, size_t size)
{
    std::vector<uint16_t> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);
    int read = -1, written = -1;
    char* text = utf16ToUtf8(units.data(), static_cast<int>(units.size()), &read, &written);
    if (text) {
        check(read >= 0 && static_cast<size_t>(read) <= units.size());
        check(written >= 0 && std::strlen(text) <= static_cast<size_t>(written));
        std::free(text);
    }
    std::free(utf16ToUtf8(units.data(), static_cast<int>(units.size()), nullptr, nullptr));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    // An exact-size copy without terminator, so an over-read is a sanitizer report.
    std::vector<char> bytes(data, data + size);
    fuzzUtf8(bytes.data(), bytes.size());
    fuzzUtf16(data, size);
    return 0;
}
