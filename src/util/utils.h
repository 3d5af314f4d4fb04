// Shared helpers: the one escape expander, the one number parser, CRC-32, MD5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct stat;

// Send-text escapes: \b \n \r \t \\ and \xHH; a backslash before anything else
// stays. Writes at most outCap bytes; returns the length written, or -1 when
// the result would not fit (nothing beyond outCap is ever written).
int ExpandEscapes(const char* in, size_t inLen, char* out, size_t outCap);
std::string ExpandEscapes(const std::string& in);

// The value of one hex digit (either case), -1 for any other character.
int HexDigit(char c);

// Unsigned number with its base from the prefix (0x hex, leading 0 octal, else
// decimal), like strtoul. Returns nullopt when the text holds no digits or has
// trailing junk (when strict).
std::optional<uint32_t> ParseUnsigned(const char* text, bool strict = true);
std::optional<int32_t> ParseSigned(const char* text, bool strict = true);
// The loose form the configuration file uses: leading digits only, 0 when none.
uint32_t ParseUnsignedLoose(const char* text);
int32_t ParseSignedLoose(const char* text);

// CRC-32 (IEEE 802.3, reflected). Chain by passing the previous result.
uint32_t Crc32(const void* data, size_t len, uint32_t crc = 0);
// CRC-32 of a file read in 64 KiB blocks; nullopt when it cannot be read
// or is not a regular file (as for the MD5 below).
std::optional<uint32_t> Crc32File(const std::string& path);

// MD5 as 32 lower-case hex digits.
std::string Md5Hex(const void* data, size_t len);
std::optional<std::string> Md5FileHex(const std::string& path);

// Writes all of data to fd, retrying short writes and EINTR. False on
// failure (errno set; a write of 0 bytes counts as ENOSPC).
bool WriteAll(int fd, const void* data, size_t len);

// Opens a regular file for reading; its descriptor, or -1 with errno set
// (EISDIR for a directory, EINVAL for any other kind). Opened without
// waiting, so a named pipe with no writer is refused, never waited on; st,
// when given, receives the file's status.
int OpenRegularFile(const std::string& path, struct stat* st = nullptr);

// Reads a whole regular file of at most maxBytes into out; "" on success,
// else why not: "open failed", "not a regular file", "file too big" or
// "read failed" (out is then empty). A device or pipe may never end and a
// huge file would fill memory, so neither is read.
std::string ReadRegularFile(const std::string& path, std::string& out, size_t maxBytes);

// A fresh temporary file name in the system's temporary directory.
std::string TempFileName(const std::string& prefix);

// Outside bytes made safe for the system trace and its file: every byte
// outside printable ASCII (controls, DEL, 0x80-0xFF) as \xHH, so nothing a
// peer sends is ever interpreted by a terminal showing the trace. With
// keepLineBreaks, CR and LF stay: the trace turns them into line breaks of
// its own.
std::string TraceSafe(std::string_view bytes, bool keepLineBreaks = false);

// Where an HTTP header ends: the offset just past the blank line ending it,
// or npos while it goes on. A request ends at CR LF CR LF; loose (the replies
// FILE httpget reads) takes any four CR or LF bytes in a row.
size_t HttpHeaderEnd(std::string_view text, bool loose = false);
