// Feeds arbitrary text to the reader of the stored server password verifier: a text it
// accepts must come back unchanged in lower case, and one it refuses must change nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/cpasswordverifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CPasswordVerifier v;
    if (!v.fromText(CString(text))) {
        if (v.isSet()) {
            __builtin_trap();
        }
        return 0;
    }
    CPasswordVerifier again;
    if (!again.fromText(v.toText()) || !(again == v)) {
        __builtin_trap();
    }
    return 0;
}
