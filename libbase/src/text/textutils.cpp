#include "text/textutils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "core/logger.h"
#include "core/assertfunction.h"
#include "text/unicode/unicode.h"

namespace {

constexpr uint32_t kLineFeed = 0x0A;
constexpr uint32_t kCarriageReturn = 0x0D;

// The characters after which a line may be broken; built once, on first use.
const std::array<bool, 256>& delimiters()
{
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> t {};
        for (unsigned char c : std::string("\t .,;:-`'\"/\\@?!(){}[]=<>|&"))
            t[c] = true;
        return t;
    }();
    return table;
}

bool isDelimiter(uint32_t c)
{
    return c < 256 && delimiters()[c];
}

} // namespace

CUtf8Reader::CUtf8Reader(const CString& text) : m_string(text), m_current(nullptr), m_start(nullptr), m_end(nullptr)
{
    if (m_string.dataSize() > 0 && m_string.data() != nullptr) {
        m_start = m_string.data();
        m_end = m_start + m_string.dataSize();
        m_current = m_start;
    }
}

uint32_t CUtf8Reader::character() const
{
    const int length = utf8SequenceLength(static_cast<unsigned char>(*m_current));
    if (length <= m_end - m_current)
        return utf8GetChar(m_current);
    // A sequence cut short by the end of the text: decode a zero-padded copy, so nothing
    // past the end is read and the missing bytes break the form.
    char padded[8] = {};
    std::memcpy(padded, m_current, static_cast<size_t>(m_end - m_current));
    return utf8GetChar(padded);
}

void CUtf8Reader::next()
{
    m_current += sequenceLength();
}

bool CUtf8Reader::isEnd() const
{
    return m_current >= m_end;
}

uint64_t CUtf8Reader::byteOffset() const
{
    return static_cast<uint64_t>(m_current - m_start);
}

int CUtf8Reader::sequenceLength() const
{
    const int length = utf8SequenceLength(static_cast<unsigned char>(*m_current));
    return static_cast<int>(std::min<ptrdiff_t>(length, m_end - m_current));
}

CTextWrapper::CTextWrapper(const WidthFunction& widthOf) : m_widthOf(widthOf)
{
}

CString CTextWrapper::wrappedText(const CString& text, const int width, const WidthFunction& widthOf) const
{
    if (text.isEmpty())
        return text;
    const WidthFunction& measure = widthOf ? widthOf : m_widthOf;
    const float limit = static_cast<float>(width);
    const char* bytes = text.data();

    // One character of the current line: where its bytes lie in `text`, so the output keeps
    // the original bytes (undecodable ones included).
    struct Piece
    {
        uint64_t offset;
        int length;
    };
    std::vector<Piece> currentLineBuffer;
    std::vector<float> currentLineSymbolWidths;
    float currentLineWidth = 0.0f;
    int breakPosition = -1;

    std::string result;
    bool firstLine = true;
    auto finishLine = [&](std::vector<Piece>::const_iterator from, std::vector<Piece>::const_iterator to) {
        if (!firstLine)
            result += '\n';
        firstLine = false;
        for (auto it = from; it != to; ++it)
            result.append(bytes + it->offset, static_cast<size_t>(it->length));
    };

    bool lastWasLineFeed = false;
    for (CUtf8Reader reader(text); !reader.isEnd(); reader.next()) {
        const uint32_t c = reader.character();
        const Piece piece {reader.byteOffset(), reader.sequenceLength()};
        lastWasLineFeed = c == kLineFeed;
        if (c == kLineFeed) {
            finishLine(currentLineBuffer.begin(), currentLineBuffer.end());
            currentLineBuffer.clear();
            currentLineSymbolWidths.clear();
            currentLineWidth = 0.0f;
            breakPosition = -1;
            continue;
        }
        if (c == kCarriageReturn) {
            // Kept in its line with no width; its width entry keeps the two lists in step.
            currentLineBuffer.push_back(piece);
            currentLineSymbolWidths.push_back(0.0f);
            continue;
        }
        if (!measure) {
            triggerAssertion_u("no width function to measure the text with", QR_ASSERT_FUNCTION, "src/text/textutils",
                               __LINE__);
            return text;
        }
        const float w = measure(c);
        currentLineSymbolWidths.push_back(w);
        if (currentLineWidth + w <= limit) {
            currentLineWidth += w;
            if (isDelimiter(c))
                breakPosition = static_cast<int>(currentLineBuffer.size());
            currentLineBuffer.push_back(piece);
            continue;
        }
        if (breakPosition < 0) {
            // Nothing to break at: the line ends before this character. An empty line is not
            // emitted, so a character wider than the limit simply stands alone.
            if (!currentLineBuffer.empty())
                finishLine(currentLineBuffer.begin(), currentLineBuffer.end());
            currentLineBuffer.assign(1, piece);
            currentLineSymbolWidths.assign(1, w);
            currentLineWidth = w;
            continue;
        }
        if (currentLineBuffer.size() != currentLineSymbolWidths.size() - 1)
            triggerAssertion("currentLineBuffer.length() == currentLineSymbolWidths.size() - 1", QR_ASSERT_FUNCTION,
                             "src/text/textutils", __LINE__);
        // Break at the last break character: it is dropped, the characters after it start
        // the next line together with this one.
        const auto breakAt = currentLineBuffer.begin() + breakPosition;
        finishLine(currentLineBuffer.begin(), breakAt);
        currentLineBuffer.erase(currentLineBuffer.begin(), breakAt + 1);
        currentLineBuffer.push_back(piece);
        const size_t dropWidths = std::min(currentLineSymbolWidths.size(), static_cast<size_t>(breakPosition) + 1);
        currentLineSymbolWidths.erase(currentLineSymbolWidths.begin(),
                                      currentLineSymbolWidths.begin() + static_cast<ptrdiff_t>(dropWidths));
        currentLineWidth = std::accumulate(currentLineSymbolWidths.begin(), currentLineSymbolWidths.end(), 0.0f);
        breakPosition = -1;
        if (static_cast<int>(currentLineBuffer.size()) != static_cast<int>(currentLineSymbolWidths.size()))
            triggerAssertion("currentLineBuffer.length() == (int)currentLineSymbolWidths.size()", QR_ASSERT_FUNCTION,
                             "src/text/textutils", __LINE__);
    }
    // The last line; after a closing line feed it is the empty line that follows it, so a
    // text that fits comes back unchanged.
    if (!currentLineBuffer.empty() || lastWasLineFeed)
        finishLine(currentLineBuffer.begin(), currentLineBuffer.end());
    return CString(result);
}
