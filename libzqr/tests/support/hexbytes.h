#pragma once
// Test helper: bytes written as hexadecimal pairs, spaces allowed between them ("A5 5A 40").

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> hexBytes(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}
