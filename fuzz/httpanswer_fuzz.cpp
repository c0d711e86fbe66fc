// Feeds arbitrary bytes to the HTTP answer parser in pieces whose sizes the bytes choose,
// then reports the connection closing, as a server's stream would arrive.
#include "http/chttpanswerparser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the piece size.
    const size_t step = 1 + data[0] % 64;
    ++data;
    --size;
    CHttpAnswerParser parser;
    CHttpAnswerParser::Answer answer;
    for (size_t pos = 0; pos < size; pos += step) {
        parser.feed(data + pos, size - pos < step ? size - pos : step);
        CHttpAnswerParser::Result r;
        while ((r = parser.next(answer)) == CHttpAnswerParser::Result::Complete) {
        }
        if (r == CHttpAnswerParser::Result::Error)
            return 0;
    }
    parser.finish(answer);
    return 0;
}
