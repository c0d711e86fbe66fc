#include "common/ctextdisplayutils.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "font/cfontprivate.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

constexpr const char* kSourcePath = "src/common/ctextdisplayutils";

const std::vector<uint32_t>& breakCharacters()
{
    static const std::vector<uint32_t> characters = {9,  32, 46, 44, 59, 58, 45, 96,  39,  34, 47, 92, 64,
                                                     63, 33, 40, 41, 123, 125, 91, 93, 61, 60, 62, 124, 38};
    return characters;
}

CString fromCodes(const std::vector<uint32_t>& codes, size_t start, size_t end)
{
    CString text;
    for (size_t i = start; i < end && i < codes.size(); ++i)
        text += CString::Character(codes[i]);
    return text;
}

} // namespace

CString CTextDisplayUtils::truncatedTextForWidth(const CString& text, const uint32_t width, const CFont& font,
                                                 const TruncationMode mode)
{
    const int textWidth = font.textSize(text).width();
    if (textWidth <= int(width))
        return text;
    const int excess = textWidth + font.textSize(CString("....")).width() - int(width);
    const std::vector<uint32_t> codes = CFontPrivate::codePoints(text);
    const int n = int(codes.size());
    if (mode == tmEnd) {
        for (int i = n - 2; i >= 1; --i) {
            if (font.textSize(fromCodes(codes, size_t(i), codes.size())).width() >= excess)
                return fromCodes(codes, 0, size_t(i)) + "...";
        }
    } else if (mode == tmMiddle) {
        if (n <= 3)
            return text;
        const int h = n / 2;
        for (int k = 0;; ++k) {
            if (n <= h + 1 + k)
                break;
            const int start = h - k;
            if (font.textSize(fromCodes(codes, size_t(start), size_t(h + 1 + k))).width() >= excess)
                return fromCodes(codes, 0, size_t(std::max(0, h - 1 - k))) + "..."
                       + fromCodes(codes, size_t(h + 2 + k), codes.size());
            if (start <= 0)
                break;
        }
    } else {
        triggerAssertion_u("Unknown truncation mode", QR_ASSERT_FUNCTION, kSourcePath, __LINE__);
        return text;
    }
    Logger() << QR_LOG_FUNCTION << "Error truncating string" << text << "for width" << width << "using font"
             << font.familyName() << font.styleName() << ", size" << font.height();
    triggerAssertion_u("Something went wrong.", QR_ASSERT_FUNCTION, kSourcePath, __LINE__);
    return text;
}

CString CTextDisplayUtils::wrappedText(const CString& text, const int width, const CFont& font)
{
    if (text.isEmpty())
        return text;
    const std::vector<uint32_t>& breaks = breakCharacters();
    std::vector<std::vector<uint32_t>> lines;
    std::vector<uint32_t> line;
    std::vector<float> widths;
    float lineWidth = 0.0f;
    int breakIndex = -1;
    for (uint32_t c : CFontPrivate::codePoints(text)) {
        if (c == 10) {
            lines.push_back(line);
            line.clear();
            widths.clear();
            lineWidth = 0.0f;
            breakIndex = -1;
            continue;
        }
        if (c == 13) {
            line.push_back(c);
            widths.push_back(0.0f);
            continue;
        }
        const float w = font.characterSize(c).width();
        widths.push_back(w);
        if (lineWidth + w <= float(width)) {
            lineWidth += w;
            if (std::find(breaks.begin(), breaks.end(), c) != breaks.end())
                breakIndex = int(line.size());
            line.push_back(c);
            continue;
        }
        if (breakIndex < 0) {
            lines.push_back(line);
            line.assign(1, c);
            widths.assign(1, w);
            lineWidth = w;
            continue;
        }
        if (line.size() != widths.size() - 1)
            triggerAssertion("currentLineBuffer.length() == (int)currentLineSymbolWidths.size() - 1", QR_ASSERT_FUNCTION,
                             kSourcePath, __LINE__);
        lines.emplace_back(line.begin(), line.begin() + breakIndex);
        line.erase(line.begin(), line.begin() + breakIndex + 1);
        line.push_back(c);
        widths.erase(widths.begin(), widths.begin() + breakIndex + 1);
        lineWidth = std::accumulate(widths.begin(), widths.end(), 0.0f);
        breakIndex = -1;
        if (line.size() != widths.size())
            triggerAssertion("currentLineBuffer.length() == (int)currentLineSymbolWidths.size()", QR_ASSERT_FUNCTION,
                             kSourcePath, __LINE__);
    }
    CString result;
    for (const auto& finished : lines)
        result += fromCodes(finished, 0, finished.size()) + "\n";
    return result + fromCodes(line, 0, line.size());
}
