#pragma once
// The one way outside text reaches the XML parser: broken UTF-8 is replaced and zero bytes
// are appended before parsing, because the parser steps over a multi-byte character by its
// lead byte alone and a cut sequence at the end would carry it past the terminating zero.

#include <cstddef>
#include <string>

class TiXmlDocument;

// Zero bytes after the text: a UTF-8 sequence is at most four bytes long.
constexpr size_t kXmlParserPadding = 4;

// Replaces each byte run that is not well-formed UTF-8 (a stray or cut-off sequence, an
// overlong form, a surrogate, a value past U+10FFFF) by U+FFFD, the longest valid start of
// a broken sequence counting as one; returns how many replacements were made.
size_t repairUtf8(std::string& text);

// The text the parser gets: `size` bytes from `data` (the parser stops at a zero byte among
// them), repaired and followed by kXmlParserPadding zero bytes. `repaired`, when given,
// receives the count of replacements.
std::string xmlParserText(const void* data, size_t size, size_t* repaired = nullptr);

// The parser reads nested elements by recursion, and so does the program's own walk of a
// document: text with elements nested deeper than this is refused before it is parsed.
constexpr size_t kMaxXmlNesting = 256;

// What a scan of the bytes finds before any parsing: how deep elements nest and how many
// start tags there are. The scan follows the parser's reading of comments, CDATA sections,
// declarations, processing instructions and quoted attribute values, and never reads less
// nesting than the parser would build.
struct XmlOutline
{
    size_t depth = 0;
    size_t elements = 0;
};
XmlOutline scanXmlOutline(const char* text, size_t size);

// Parses the text through xmlParserText into `document` as UTF-8. Returns the number of
// replacements; the document's own error state says whether the text was XML. Text nested
// deeper than kMaxXmlNesting is not parsed: the document is left in an error state and a
// line is logged. `outline`, when given, receives the scan of the text.
size_t parseXmlText(TiXmlDocument& document, const void* data, size_t size, XmlOutline* outline = nullptr);
