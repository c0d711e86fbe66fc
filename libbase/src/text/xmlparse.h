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

// Parses the text through xmlParserText into `document` as UTF-8. Returns the number of
// replacements; the document's own error state says whether the text was XML.
size_t parseXmlText(TiXmlDocument& document, const void* data, size_t size);
