// Text coding, once for the engine, the platform layer and the tool: UTF-8
// read and written strictly, and the Windows-1252 code page that hosts on
// Windows hand the library.
//
// Windows-1252 is Latin-1 but for 0x80 .. 0x9F, where it holds 27
// characters and leaves five bytes undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D). Those five stand for the C1 control of the same number, both ways,
// as Windows itself converts them: so every byte has one code point and
// every name read from an archive can be written back as the same bytes.
// Whoever must not show or store a control decides so itself (IsC1Control).
//
// Pure functions: no system calls, no allocation.
#ifndef ROTPACK_BASE_TEXT_CODING_H
#define ROTPACK_BASE_TEXT_CODING_H

#include <stddef.h>
#include <stdint.h>

namespace rotpack {

// Decodes the well-formed UTF-8 character at bytes[at] (of length bytes in
// all): its length, 1 to 4, with its code point in *code; 0 when the bytes
// there are no such character (a stray or missing continuation byte, an
// overlong form, a surrogate, a value past U+10FFFF).
size_t DecodeUtf8(const uint8_t* bytes, size_t length, size_t at, uint32_t* code);

// Whether bytes[0, length) is well-formed UTF-8.
bool IsValidUtf8(const uint8_t* bytes, size_t length);

// The UTF-8 form of a code point (at most U+10FFFF, no surrogate) into out:
// its length, 1 to 4.
size_t EncodeUtf8(uint32_t code, uint8_t (&out)[4]);

// The code point of one Windows-1252 byte.
uint32_t CodePointOfWindows1252(uint8_t byte);

// The Windows-1252 byte of a code point; false when the code page has none.
bool Windows1252OfCodePoint(uint32_t code, uint8_t* byte);

// U+0080 .. U+009F: the controls a Windows-1252 byte may stand for.
inline bool IsC1Control(uint32_t code) { return code >= 0x80 && code <= 0x9F; }

}  // namespace rotpack

#endif
