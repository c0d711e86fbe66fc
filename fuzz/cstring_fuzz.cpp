// Feeds arbitrary bytes to the text types as settings values, file names and hex dumps
// arrive: strings built from them, number parsing, splitting, place markers, natural
// order, replacement and the hex forms of byte arrays. Nothing may read outside the
// bytes, and the invariants checked below must hold for every input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cbytearray.h"
#include "text/cstring.h"
#include "text/cstringlist.h"

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const size_t cut = size ? data[0] % (size + 1) : 0;
    const CString text(raw.substr(0, cut));
    const CString other(raw.substr(cut));

    // Character walks agree with the stored count.
    uint64_t walked = 0;
    for (auto it = text.begin(); it != text.end() && walked <= text.length(); ++it)
        ++walked;
    check(walked == text.length());
    check(text.dataSize() == std::strlen(raw.substr(0, cut).c_str()));

    bool ok = false;
    text.toInt(&ok);
    text.toUInt64(&ok);
    text.toDouble(&ok);
    text.toBool(&ok);
    text.arg(other);
    text.hash();

    const bool less = CString::naturalSortLessThanComparison(text, other);
    check(!(less && CString::naturalSortLessThanComparison(other, text)));
    check(!CString::naturalSortLessThanComparison(text, text));

    const CStringList pieces = CStringList::splitString(text, other, cut % 2 == 0, cut % 3 == 0);
    if (!other.isEmpty() && cut % 2 == 1 && cut % 3 != 0)
        check(pieces.join(other) == text);

    CString replaced(text);
    replaced.replace(other, CString("x"));
    if (!other.isEmpty() && other.dataSize() > 1)
        check(!replaced.contains(other)); // a shorter replacement leaves no occurrence
    CString removed(text);
    removed.remove(other);
    check(other.isEmpty() || !removed.contains(other));

    text.substr(cut % 7, static_cast<int>(cut % 11) - 1);
    text.rfind(other, static_cast<int>(cut) - 2);
    text.trimmed();
    text.toLower();
    text.toUpper();
    const CByteArray units = text.toUtf16();
    if (units.getSize() > 2)
        check(CString::fromUtf16(units) == text);

    const CByteArray fromHex(text);
    const CByteArray dumped = CByteArray::fromDump(text);
    const CByteArray bytes(data, size);
    check(CByteArray::fromDump(bytes.generateDump(true)) == bytes);
    check(CByteArray(bytes.generateDump(false)) == bytes);
    (void)fromHex;
    (void)dumped;
    return 0;
}
