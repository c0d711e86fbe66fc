// Feeds arbitrary bytes to the naming rules as a camera's file name and as a naming template:
// a camera name must come out as one plain path component, and counter expansion must end
// with a name of bounded size.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utilities/cnaming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\n');
    const std::string templ = input.substr(0, split);
    const std::string camera = split == std::string::npos ? std::string() : input.substr(split + 1);

    const std::string plain = CNaming::plainComponent(CString(camera.data(), static_cast<int>(camera.size())))
                                  .toStdString();
    if (plain == "." || plain == ".." || plain.find('/') != std::string::npos || plain.find('\\') != std::string::npos)
        std::abort();
    for (char c : plain)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            std::abort();

    const CString text(templ.data(), static_cast<int>(templ.size()));
    for (const char* token : {"[counter]", "[file_counter]", "[stack_counter]"}) {
        int counter = static_cast<int>(size) - 3;
        const CString out = CNaming::processCounter(text, CString(token), counter, true);
        // Every token adds at most 64 digits and a sign.
        if (out.dataSize() > text.dataSize() * 66 + 66)
            std::abort();
    }
    return 0;
}
