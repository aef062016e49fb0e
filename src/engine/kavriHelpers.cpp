/*
 * kavriHelpers.cpp: the small pieces every unit of the engine uses: the assertion, the guard of
 * the standard descriptors that every program's main calls, heap copies,
 * the saturating counts and their decimal reading, and the accessors of a reply's children.
 */
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Except.h"
#include "kavriPrivate.h"

/* ==== Checks ================================================================================ */

void KavriAssertFailed(const char *condition, const char *file, int line) {
    fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    abort();
}

/* ==== Standard descriptors ================================================================== */

void KavriHoldStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1) {
            // Opened on the lowest free number, this one: those below are open or just filled.
            [[maybe_unused]] const int standIn = open("/dev/null", O_RDONLY);
        }
    }
}

/* ==== Traces ================================================================================ */

namespace {
bool KavriTracesOn = true;
const char *KavriReportName = "kavri";
} // namespace

void KavriSetProgramName(const char *name) {
    KavriReportName = name != nullptr ? name : "kavri";
}

const char *KavriProgramName() {
    return KavriReportName;
}

void KavriSetTraces(int on) {
    KavriTracesOn = on != 0;
}

void KavriTrace(const char *format, ...) {
    if (!KavriTracesOn) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
}

FILE *KavriTraceStream() {
    return KavriTracesOn ? stderr : nullptr;
}

bool KavriDiscarded(int descriptor) {
    struct stat open;
    struct stat null;
    return fstat(descriptor, &open) == 0 && S_ISCHR(open.st_mode) &&
           stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && open.st_rdev == null.st_rdev;
}

/* ==== Copies and counts ===================================================================== */

/* A heap copy of `text`; running out of memory is reported like the library's own failures. */
void KavriMemoryExhausted() {
    ExceptSetError("Kavri", "MA", "memory allocation failed", "", "", 2);
    abort(); // only reached when an installed error action returns
}

char *KavriCopy(const char *text) {
    const size_t length = strlen(text);
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy == nullptr) {
        KavriMemoryExhausted();
    }
    memcpy(copy, text, length + 1);
    return copy;
}

/* The standard decimal reading (leading white space, optional sign, digits up to the first
 * other byte, 0 when there are none), clamped to the 64-bit range instead of overflowing. */
long long KavriParseLong(const char *text) {
    if (text == nullptr) {
        return 0;
    }
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = (*text == '-');
        ++text;
    }
    unsigned long long magnitude = 0;
    constexpr unsigned long long limit = static_cast<unsigned long long>(LLONG_MAX) + 1;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Checked before the step: magnitude * 10 could wrap round to a small number.
        if (magnitude > limit / 10) {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10 + static_cast<unsigned>(*text - '0');
        if (magnitude >= limit) {
            magnitude = limit;
            break;
        }
    }
    if (negative) {
        return magnitude >= limit ? LLONG_MIN : -static_cast<long long>(magnitude);
    }
    return magnitude >= limit ? LLONG_MAX : static_cast<long long>(magnitude);
}

/* Counts are ints that saturate instead of overflowing. */
int KavriClampCount(long long value) {
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

int KavriParseCount(const char *text) {
    return KavriClampCount(KavriParseLong(text));
}

/* A new leaf `tag` holding the decimal text of `number`. */
XmlNode *KavriNumberLeaf(const char *tag, long long number) {
    char digits[24];
    snprintf(digits, sizeof digits, "%lld", number);
    return XmlLeafCreate(tag, digits);
}

/* True when `key` is stored in `table`; its value is then in *value. A stored value of 0 (a
 * count of 0 from a hand-edited file) still counts as present. */
bool KavriTableFind(StrSearchTable *table, const char *key, char **value) {
    if (table->numberOfElements == 0) {
        return false;
    }
    *value = StrSearch(table, key);
    return StrSearchLastKey != nullptr;
}

/* The text of the first "value" child of a reply, or null when there is none. An empty "value"
 * is the empty reply. */
const char *KavriReplyValue(XmlNode *reply) {
    XmlNode *valueNode = XmlGetFirstChildByTagName(reply, "value");
    if (valueNode == nullptr) {
        return nullptr;
    }
    return valueNode->firstChild != nullptr ? XmlLeafText(valueNode) : "";
}

/* The first "cooc" child of a reply, or null. */
XmlNode *KavriReplyCoocNode(XmlNode *reply) {
    return XmlGetFirstChildByTagName(reply, "cooc");
}

/* A reply that can take part in a draw: it has a "value" text and a "cooc" count. */
bool KavriReplyUsable(XmlNode *reply) {
    return KavriReplyValue(reply) != nullptr && KavriReplyCoocNode(reply) != nullptr;
}

int KavriReplyCount(XmlNode *reply) {
    XmlNode *cooc = KavriReplyCoocNode(reply);
    return cooc != nullptr ? KavriParseCount(XmlLeafText(cooc)) : 0;
}

bool KavriReplyForgotten(XmlNode *reply) {
    return KavriReplyUsable(reply) && KavriReplyCount(reply) <= 0;
}

bool KavriReplyDrawable(XmlNode *reply) {
    return KavriReplyUsable(reply) && KavriReplyCount(reply) > 0;
}

/* The running totals of the draw are 64-bit; they are written as decimal text like any count. */
long long KavriAttributeGetLong(XmlNode *node, const char *name) {
    const char *text = XmlGetAttribute(node, name);
    return text != nullptr ? KavriParseLong(text) : -1;
}
XmlNode *KavriAttributeSetLong(XmlNode *node, const char *name, long long value) {
    char digits[24];
    snprintf(digits, sizeof digits, "%lld", value);
    return XmlSetAttribute(node, name, digits);
}

/* The int forms of the attribute counts are the 64-bit ones clamped, so that one reading and
 * one writing serve both; the draw itself uses the 64-bit forms. */
int XmlNodeIntAttributeGet(XmlNode *nodNode, const char *attName) {
    KavriAssert(nodNode != nullptr && attName != nullptr);
    const long long value = KavriAttributeGetLong(nodNode, attName);
    return KavriClampCount(value);
}

XmlNode *XmlNodeIntAttributeSet(XmlNode *nodNode, const char *attName, int value) {
    KavriAssert(nodNode != nullptr && attName != nullptr);
    return KavriAttributeSetLong(nodNode, attName, value);
}

/* Adds without passing LLONG_MAX; both operands are non-negative. */
long long KavriSaturatingAdd(long long total, long long weight) {
    return weight > LLONG_MAX - total ? LLONG_MAX : total + weight;
}

/* ==== UTF-8 and character references ======================================================== */

size_t KavriUtf8Length(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty()) {
        return 0;
    }
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

long KavriReferenceCodePoint(std::string_view digits) {
    const bool hex = !digits.empty() && digits[0] == 'x';
    if (hex) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return -1;
    }
    long codePoint = 0;
    for (const char digit : digits) {
        int value;
        if (digit >= '0' && digit <= '9') {
            value = digit - '0';
        } else if (hex && digit >= 'a' && digit <= 'f') {
            value = digit - 'a' + 10;
        } else if (hex && digit >= 'A' && digit <= 'F') {
            value = digit - 'A' + 10;
        } else {
            return -1;
        }
        codePoint = codePoint * (hex ? 16 : 10) + value;
        if (codePoint > 0x10FFFF) {
            return -1;
        }
    }
    const bool xmlChar = codePoint == 0x9 || codePoint == 0xA || codePoint == 0xD ||
                         (codePoint >= 0x20 && codePoint <= 0xD7FF) ||
                         (codePoint >= 0xE000 && codePoint <= 0xFFFD) || codePoint >= 0x10000;
    return xmlChar ? codePoint : -1;
}

void KavriAppendUtf8(std::string &text, long codePoint) {
    const auto byte = [&text](long value) { text.push_back(static_cast<char>(value)); };
    if (codePoint < 0x80) {
        byte(codePoint);
    } else if (codePoint < 0x800) {
        byte(0xC0 | (codePoint >> 6));
        byte(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        byte(0xE0 | (codePoint >> 12));
        byte(0x80 | ((codePoint >> 6) & 0x3F));
        byte(0x80 | (codePoint & 0x3F));
    } else {
        byte(0xF0 | (codePoint >> 18));
        byte(0x80 | ((codePoint >> 12) & 0x3F));
        byte(0x80 | ((codePoint >> 6) & 0x3F));
        byte(0x80 | (codePoint & 0x3F));
    }
}
