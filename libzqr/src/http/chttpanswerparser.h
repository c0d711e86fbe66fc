#pragma once
// Cuts HTTP/1.1 answers out of the byte stream of one connection: the status line, the
// header and a body framed by Content-Length, by chunked transfer coding or by the
// connection closing. Every length from the peer is checked before it is used.
#include "core/cbytearray.h"
#include "text/cstring.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CHttpAnswerParser
{
public:
    enum class Result { NeedMore, Complete, Error };

    struct Answer
    {
        int code = 0;
        CString reason;
        CByteArray body;
        std::vector<CString> headerLines; // status line first
        // The server keeps the connection open for another request: HTTP/1.1 unless it
        // said "Connection: close", HTTP/1.0 only with "Connection: keep-alive", and
        // never after a body that ran to the close.
        bool keepAlive = true;
    };

    // A header longer than this, or a body larger than kMaxBodySize, is refused.
    static constexpr size_t kMaxHeaderSize = 64 * 1024;
    static constexpr int64_t kMaxBodySize = 256LL * 1024 * 1024;

    // A lower body limit for a caller that expects small answers; kMaxBodySize at most.
    // It lasts across reset().
    void setMaxBodySize(int64_t size);

    void reset();
    void feed(const void* data, size_t len);
    // Takes the next whole answer out of the bytes fed so far. Bytes after it stay for the
    // next call. After Error the stream cannot be trusted and the parser must be reset.
    Result next(Answer& answer);
    // The peer closed the connection: completes an answer whose body runs to the close.
    // NeedMore means no answer was under way.
    Result finish(Answer& answer);
    // No answer has been started and no bytes wait.
    bool idle() const;
    CString errorText() const { return m_error; }

private:
    enum class State { Header, Length, ChunkSize, ChunkData, ChunkDataEnd, Trailer, UntilClose, Failed };

    bool takeLine(std::string& line);
    Result fail(const char* why);
    Result headerDone(Answer& answer);
    Result complete(Answer& answer);
    void takeBody(size_t n);
    // Moves up to m_remaining body bytes out of the buffer; true while more are owed.
    bool takeRemainingBody();

    // The steps of next(), one per state: a result for the caller, or nothing when the
    // parser goes on in its (possibly new) state.
    std::optional<Result> readHeaderLine(Answer& answer);
    std::optional<Result> readLengthBody(Answer& answer);
    std::optional<Result> readChunkSize();
    std::optional<Result> readChunkData();
    std::optional<Result> readChunkDataEnd();
    std::optional<Result> readTrailerLine(Answer& answer);
    std::optional<Result> readUntilClose();

    std::string m_buf;
    size_t m_pos = 0;
    State m_state = State::Header;
    bool m_inHeader = false;
    size_t m_headerBytes = 0;
    std::vector<std::string> m_lines;
    std::string m_body;
    int64_t m_remaining = 0;
    int64_t m_maxBodySize = kMaxBodySize;
    Answer m_pending;
    CString m_error;
};
