#pragma once
// CUtf8Reader walks the code points of a CString in linear time; CTextWrapper breaks a text
// into lines that fit a width, measuring characters with a caller's width function.

#include <cstdint>
#include <functional>

#include "text/cstring.h"

class CUtf8Reader
{
public:
    explicit CUtf8Reader(const CString& text);

    // The code point under the reader; 0xFFFFFFFF for bytes that do not decode. Not to be
    // called at the end.
    uint32_t character() const;
    // Steps over the sequence under the reader (1 to 6 bytes by its lead byte). Not to be
    // called at the end.
    void next();
    bool isEnd() const;

    // Byte offset of the current position from the start of the text.
    uint64_t byteOffset() const;
    // Bytes of the sequence under the reader, never reaching past the end.
    int sequenceLength() const;

private:
    CString m_string; // shares the caller's bytes, keeping them alive and unchanged
    const char* m_current;
    const char* m_start;
    const char* m_end;
};

class CTextWrapper
{
public:
    using WidthFunction = std::function<float(uint32_t)>;

    explicit CTextWrapper(const WidthFunction& widthOf = WidthFunction());

    // The text broken into lines (joined by line feeds) no wider than `width` where
    // possible. Breaks fall after the last break character of a line, which is dropped;
    // a line without one is cut where the next character no longer fits. `widthOf` is
    // used when set, otherwise the function given at construction. When neither is set,
    // this is reported and the text is returned unchanged.
    CString wrappedText(const CString& text, const int width, const WidthFunction& widthOf = WidthFunction()) const;

private:
    WidthFunction m_widthOf;
};
