#include "http/chttpanswerparser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace {

void trimLeft(std::string& s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    s.erase(0, i);
}

void trimRight(std::string& s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.pop_back();
}

bool equalsNoCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool containsNoCase(const std::string& text, const char* word)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(word) != std::string::npos;
}

// Decimal digits only; false for a sign, blanks inside, nothing, or more than the limit.
bool parseLength(const std::string& text, int64_t limit, int64_t& out)
{
    if (text.empty())
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        if (v > limit)
            return false;
    }
    out = v;
    return true;
}

// The value of one hexadecimal digit; -1 for any other character.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

void CHttpAnswerParser::setMaxBodySize(int64_t size)
{
    m_maxBodySize = size > 0 && size < kMaxBodySize ? size : kMaxBodySize;
}

void CHttpAnswerParser::reset()
{
    m_buf.clear();
    m_pos = 0;
    m_state = State::Header;
    m_inHeader = false;
    m_headerBytes = 0;
    m_lines.clear();
    m_body.clear();
    m_remaining = 0;
    m_error.clear();
    m_pending = Answer();
}

void CHttpAnswerParser::feed(const void* data, size_t len)
{
    if (m_state == State::Failed || !data || len == 0)
        return;
    // Drop what earlier calls consumed before the store grows.
    if (m_pos > 0) {
        m_buf.erase(0, m_pos);
        m_pos = 0;
    }
    m_buf.append(static_cast<const char*>(data), len);
}

bool CHttpAnswerParser::idle() const
{
    return m_state == State::Header && !m_inHeader && m_pos >= m_buf.size();
}

bool CHttpAnswerParser::takeLine(std::string& line)
{
    const size_t lf = m_buf.find('\n', m_pos);
    if (lf == std::string::npos)
        return false;
    line.assign(m_buf, m_pos, lf - m_pos);
    m_pos = lf + 1;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

CHttpAnswerParser::Result CHttpAnswerParser::fail(const char* why)
{
    m_state = State::Failed;
    m_error = CString(why);
    return Result::Error;
}

void CHttpAnswerParser::takeBody(size_t n)
{
    m_body.append(m_buf, m_pos, n);
    m_pos += n;
}

CHttpAnswerParser::Result CHttpAnswerParser::complete(Answer& answer)
{
    answer = m_pending;
    m_pending = Answer();
    answer.body = CByteArray(m_body.data(), m_body.size());
    m_body.clear();
    m_lines.clear();
    m_inHeader = false;
    m_headerBytes = 0;
    m_state = State::Header;
    return Result::Complete;
}

CHttpAnswerParser::Result CHttpAnswerParser::headerDone(Answer& answer)
{
    // Status line: the protocol version (8 characters), the code, the reason phrase.
    std::string status = m_lines.front();
    status.erase(0, std::min<size_t>(8, status.size()));
    trimLeft(status);
    const size_t space = status.find(' ');
    const std::string codeText = status.substr(0, space);
    std::string reason = space == std::string::npos ? std::string() : status.substr(space);
    trimLeft(reason);
    trimRight(reason);
    int64_t code = 0;
    if (!parseLength(codeText, 999, code))
        return fail("bad status line");

    // Persistence by the protocol version, unless a Connection header says otherwise.
    bool keepAlive = m_lines.front().compare(0, 8, "HTTP/1.0") != 0;
    bool chunked = false;
    bool haveLength = false;
    int64_t length = 0;
    for (size_t i = 1; i < m_lines.size(); ++i) {
        const std::string& line = m_lines[i];
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        trimRight(name);
        std::string value = line.substr(colon + 1);
        trimLeft(value);
        trimRight(value);
        if (equalsNoCase(name, "Content-Length")) {
            int64_t v = 0;
            if (!parseLength(value, kMaxBodySize, v))
                return fail("bad Content-Length");
            if (v > m_maxBodySize)
                return fail("body too large");
            if (haveLength && v != length)
                return fail("conflicting Content-Length");
            haveLength = true;
            length = v;
        } else if (equalsNoCase(name, "Transfer-Encoding")) {
            if (containsNoCase(value, "chunked"))
                chunked = true;
        } else if (equalsNoCase(name, "Connection")) {
            if (containsNoCase(value, "close"))
                keepAlive = false;
            else if (containsNoCase(value, "keep-alive"))
                keepAlive = true;
        }
    }

    m_pending = Answer();
    m_pending.code = static_cast<int>(code);
    m_pending.reason = CString(reason);
    m_pending.keepAlive = keepAlive;
    for (const std::string& l : m_lines)
        m_pending.headerLines.emplace_back(CString(l));
    m_lines.clear();
    m_inHeader = false;
    m_headerBytes = 0;
    m_body.clear();

    // Interim answers carry no body; the real answer follows.
    if (code >= 100 && code < 200) {
        m_state = State::Header;
        return Result::NeedMore;
    }
    if (code == 204 || code == 304)
        return complete(answer);
    if (chunked) {
        m_remaining = 0;
        m_state = State::ChunkSize;
    } else if (haveLength) {
        m_remaining = length;
        m_state = State::Length;
    } else {
        m_remaining = 0;
        m_state = State::UntilClose;
        m_pending.keepAlive = false;
    }
    return Result::NeedMore;
}

CHttpAnswerParser::Result CHttpAnswerParser::next(Answer& answer)
{
    // Each step reads what its state expects; it gives a result when the caller must
    // hear of one and nothing when the next state can go on with the bytes left.
    for (;;) {
        std::optional<Result> r;
        switch (m_state) {
        case State::Failed:
            return Result::Error;
        case State::Header:
            r = readHeaderLine(answer);
            break;
        case State::Length:
            r = readLengthBody(answer);
            break;
        case State::ChunkSize:
            r = readChunkSize();
            break;
        case State::ChunkData:
            r = readChunkData();
            break;
        case State::ChunkDataEnd:
            r = readChunkDataEnd();
            break;
        case State::Trailer:
            r = readTrailerLine(answer);
            break;
        case State::UntilClose:
            r = readUntilClose();
            break;
        }
        if (r)
            return *r;
    }
}

std::optional<CHttpAnswerParser::Result> CHttpAnswerParser::readHeaderLine(Answer& answer)
{
    std::string line;
    if (!takeLine(line)) {
        if (m_buf.size() - m_pos + m_headerBytes > kMaxHeaderSize)
            return fail("header too long");
        return Result::NeedMore;
    }
    if (!m_inHeader) {
        trimLeft(line);
        // Anything in front of the status line (such as a stray blank line) is skipped.
        if (line.compare(0, 4, "HTTP") == 0) {
            m_inHeader = true;
            m_headerBytes = line.size();
            m_lines.push_back(line);
        }
        return std::nullopt;
    }
    m_headerBytes += line.size() + 2;
    if (m_headerBytes > kMaxHeaderSize)
        return fail("header too long");
    trimLeft(line);
    if (line.empty()) {
        const Result r = headerDone(answer);
        if (r != Result::NeedMore)
            return r;
        return std::nullopt;
    }
    m_lines.push_back(line);
    return std::nullopt;
}

std::optional<CHttpAnswerParser::Result> CHttpAnswerParser::readLengthBody(Answer& answer)
{
    if (takeRemainingBody())
        return Result::NeedMore;
    return complete(answer);
}

std::optional<CHttpAnswerParser::Result> CHttpAnswerParser::readChunkSize()
{
    std::string line;
    if (!takeLine(line)) {
        if (m_buf.size() - m_pos > 1024)
            return fail("chunk size line too long");
        return Result::NeedMore;
    }
    trimLeft(line);
    const size_t end = line.find_first_of("; \t");
    const std::string hex = line.substr(0, end);
    if (hex.empty() || hex.size() > 16)
        return fail("bad chunk size");
    int64_t size = 0;
    for (char c : hex) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return fail("bad chunk size");
        size = size * 16 + digit;
        if (size > m_maxBodySize)
            return fail("chunk too large");
    }
    if (size + static_cast<int64_t>(m_body.size()) > m_maxBodySize)
        return fail("body too large");
    if (size == 0) {
        m_state = State::Trailer;
        return std::nullopt;
    }
    m_remaining = size;
    m_state = State::ChunkData;
    return std::nullopt;
}

std::optional<CHttpAnswerParser::Result> CHttpAnswerParser::readChunkData()
{
    if (takeRemainingBody())
        return Result::NeedMore;
    m_state = State::ChunkDataEnd;
    return std::nullopt;
}

std::optional<CHttpAnswerParser::Result> CHttpAnswerParser::readChunkDataEnd()
{
    std::string line;
    if (!takeLine(line)) {
        if (m_buf.size() - m_pos > 2)
            return fail("chunk not followed by a line end");
        return Result::NeedMore;
    }
    if (!line.empty())
        return fail("chunk not followed by a line end");
    m_state = State::ChunkSize;
    return std::nullopt;
}

std::optional<CHttpAnswerParser::Result> CHttpAnswerParser::readTrailerLine(Answer& answer)
{
    std::string line;
    if (!takeLine(line)) {
        if (m_buf.size() - m_pos + m_headerBytes > kMaxHeaderSize)
            return fail("trailer too long");
        return Result::NeedMore;
    }
    m_headerBytes += line.size() + 2;
    if (m_headerBytes > kMaxHeaderSize)
        return fail("trailer too long");
    if (line.empty())
        return complete(answer);
    return std::nullopt;
}

std::optional<CHttpAnswerParser::Result> CHttpAnswerParser::readUntilClose()
{
    const size_t avail = m_buf.size() - m_pos;
    if (static_cast<int64_t>(m_body.size() + avail) > m_maxBodySize)
        return fail("body too large");
    takeBody(avail);
    return Result::NeedMore;
}

bool CHttpAnswerParser::takeRemainingBody()
{
    const size_t take = static_cast<size_t>(std::min<int64_t>(m_remaining, static_cast<int64_t>(m_buf.size() - m_pos)));
    takeBody(take);
    m_remaining -= static_cast<int64_t>(take);
    return m_remaining > 0;
}

CHttpAnswerParser::Result CHttpAnswerParser::finish(Answer& answer)
{
    Result r = next(answer);
    if (r != Result::NeedMore)
        return r;
    if (m_state == State::UntilClose)
        return complete(answer);
    if (m_state == State::Header && !m_inHeader)
        return Result::NeedMore;
    return fail("connection closed inside an answer");
}
