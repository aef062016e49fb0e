/*
 * kavriTokens.cpp: the tokeniser, which cuts a text into words and runs of separators, with the
 * guillemets standing apart, and the blank trimming it shares with its callers.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kavriPrivate.h"

/* ==== Private helpers ======================================================================= */

namespace {

/* The length of the run of bytes from `text` that are (`inSet`) or are not in `set`. */
size_t KavriRunLength(const char *text, std::string_view set, bool inSet) {
    size_t length = 0;
    while (text[length] != '\0' && (set.find(text[length]) != std::string_view::npos) == inSet) {
        ++length;
    }
    return length;
}

/* A copy of `text` in which a blank follows each opening guillemet and precedes each closing
 * one: the UTF-8 ones, and the single bytes 171 and 187 of older memories where they are not
 * part of a UTF-8 character. */
Buffer *KavriSpacedGuillemets(const char *text) {
    const std::string_view whole(text);
    Buffer *spaced = BufferCreate(static_cast<int32_t>(whole.size()) + 16, 64);
    for (size_t at = 0; at < whole.size();) {
        const size_t length = std::max<size_t>(KavriUtf8Length(whole.substr(at)), 1);
        const std::string_view character = whole.substr(at, length);
        const bool opening = character == KavriOpeningQuote ||
                             character == std::string_view(&KavriOpeningQuoteByte, 1);
        const bool closing = character == KavriClosingQuote ||
                             character == std::string_view(&KavriClosingQuoteByte, 1);
        if (closing) {
            BufferAddChar(spaced, ' ');
        }
        BufferStrncat(spaced, character.data(), static_cast<int32_t>(length));
        if (opening) {
            BufferAddChar(spaced, ' ');
        }
        at += length;
    }
    return spaced;
}

/* Appends the leaf "t" with the `length` bytes from `start`, trimmed of blanks. */
void KavriAppendToken(XmlNode *tokens, const char *start, size_t length) {
    Buffer *token = BufferCreate(static_cast<int32_t>(length + 1), 16);
    BufferStrncat(token, start, static_cast<int32_t>(length));
    XmlAppendChild(tokens, XmlLeafCreate("t", StrTrim(token->buf)));
    BufferFree(token);
}

} // namespace

XmlNode *BufferGetTokens(const char *strBuf, const char *strSeparators, int space) {
    KavriAssert(strSeparators != nullptr);
    Buffer *separators = BufferFromString(strSeparators);
    // Guillemets stand apart from the words they enclose.
    Buffer *text = KavriSpacedGuillemets(strBuf != nullptr ? strBuf : "");
    XmlNode *tokens = XmlElementCreate("tokens");
    KavriTrace("BufferGetTokens BEGINS --------\n");
    if (space) {
        BufferAddChar(separators, ' ');
    }
    const std::string_view wordEnds(separators->buf, static_cast<size_t>(separators->length));
    const std::string_view runBytes(strSeparators);

    const char *scan = text->buf;
    while (*scan != '\0') {
        while (*scan == ' ') {
            ++scan;
        }
        if (*scan == '\0') {
            break;
        }
        size_t length = KavriRunLength(scan, wordEnds, false);
        if (length > 0 && space) {
            KavriAppendToken(tokens, scan, length);
            scan += length;
            length = KavriRunLength(scan, runBytes, true);
            if (length > 0) {
                KavriAppendToken(tokens, scan, length);
                scan += length;
            }
        } else if (length > 0) {
            length += KavriRunLength(scan + length, runBytes, true);
            KavriAppendToken(tokens, scan, length);
            scan += length;
        } else {
            // A separator where a token starts is a token of its own, also without `space`.
            length = KavriRunLength(scan, runBytes, true);
            KavriAppendToken(tokens, scan, length);
            scan += length;
        }
    }
    BufferFree(separators);
    BufferFree(text);
    KavriTrace("BufferGetTokens ENDS ----------\n");
    return tokens;
}

char *StrTrim(char *str) {
    if (str == nullptr) {
        return nullptr;
    }
    size_t leading = 0;
    while (str[leading] == ' ') {
        ++leading;
    }
    size_t length = strlen(str + leading);
    memmove(str, str + leading, length + 1);
    while (length > 0 && str[length - 1] == ' ') {
        --length;
    }
    str[length] = '\0';
    return str;
}
