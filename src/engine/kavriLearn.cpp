/*
 * kavriLearn.cpp: learning. An entry is brought to its stored form (escapes, the names replaced
 * by placeholders, quotes paired), counted, and recorded as the follow-up of the sentence before
 * it in that sentence's reply list.
 */
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kavriPrivate.h"

/* ==== Private helpers ======================================================================= */

namespace {

/* Calls `pair(opening, closing)` with the indexes of each pair of `simple` bytes of the text,
 * paired from the left; an unpaired last one is left out. */
template <typename Pair>
void KavriForEachPair(const char *text, int32_t length, char simple, Pair pair) {
    int32_t pending = -1;
    for (int32_t index = 0; index < length; ++index) {
        if (text[index] != simple) {
            continue;
        }
        if (pending < 0) {
            pending = index;
        } else {
            pair(pending, index);
            pending = -1;
        }
    }
}

/* Turns each pair of double quotes of `buffer` into the UTF-8 guillemets; returns the new
 * buffer and releases `buffer`. */
Buffer *KavriQuotesToGuillemets(Buffer *buffer) {
    Buffer *paired = BufferCreate(buffer->length + 16, 64);
    int32_t copied = 0;
    KavriForEachPair(buffer->buf, buffer->length, '"', [&](int32_t opening, int32_t closing) {
        BufferStrncat(paired, buffer->buf + copied, opening - copied);
        BufferStrcat(paired, KavriOpeningQuote);
        BufferStrncat(paired, buffer->buf + opening + 1, closing - opening - 1);
        BufferStrcat(paired, KavriClosingQuote);
        copied = closing + 1;
    });
    BufferStrncat(paired, buffer->buf + copied, buffer->length - copied);
    BufferFree(buffer);
    return paired;
}

} // namespace

/* ==== Operations ============================================================================ */
char *CleanEntry(const char *entry) {
    if (entry == nullptr) {
        return nullptr;
    }
    Buffer *buffer = BufferCreate(50, 50);
    for (const char *scan = entry; *scan != '\0'; ++scan) {
        if (*scan == '\b') {
            BufferTailCut(buffer, 1); // nothing happens on an empty buffer
        } else {
            BufferAddChar(buffer, static_cast<unsigned char>(*scan));
        }
    }
    // Then the bytes XML cannot hold go (escape sequences of arrow keys, bells, carriage
    // returns), so that the memory stays a file other tools read; other bytes stay as typed.
    int32_t kept = 0;
    for (int32_t index = 0; index < buffer->length; ++index) {
        const unsigned char byte = static_cast<unsigned char>(buffer->buf[index]);
        if (byte >= 0x20 || byte == '\t') {
            buffer->buf[kept++] = static_cast<char>(byte);
        }
    }
    BufferTailCut(buffer, buffer->length - kept);
    char *cleaned = BufferSave(buffer);
    BufferFree(buffer);
    return cleaned;
}

char *KavriStoredForm(Kavri *kavri, const char *entry, const char *utterer) {
    KavriAssert(kavri != nullptr);
    Buffer *buffer = BufferFromString(entry);
    // "&" first, so that the ampersands of "&lt;" and "&gt;" are not escaped again.
    BufferStrRepl(buffer, "&", "&amp;");
    BufferStrRepl(buffer, "<", "&lt;");
    BufferStrRepl(buffer, ">", "&gt;");
    // An empty name would match everywhere: it is not replaced.
    if (utterer != nullptr && utterer[0] != '\0') {
        BufferStrRepl(buffer, utterer, "@user@");
    }
    if (kavri->name != nullptr && kavri->name[0] != '\0') {
        BufferStrRepl(buffer, kavri->name, "@bot@");
    }
    buffer = KavriQuotesToGuillemets(buffer);
    BufferStrRepl(buffer, "\"", "\\\"");
    char *stored = BufferSave(buffer);
    BufferFree(buffer);
    return stored;
}

void KavriAddEntry(Kavri *e1, const char *entry, const char *utterer, const char *file) {
    (void)file;
    KavriAssert(e1 != nullptr);
    KavriTrace("KavriAddEntry BEGINS --------\n");
    char *stored = KavriStoredForm(e1, entry, utterer);
    KavriAddLink(e1, e1->lastSentence, stored);
    KavriSetLastSentence(e1, stored);
    KavriTrace("KavriAddEntry() ENDS --------\n");
}

void KavriAddLink(Kavri *kavri, const char *strEntry, const char *strReply) {
    KavriAssert(kavri != nullptr && strReply != nullptr);
    KavriTrace("KavriAddLink (\"%s\",\"%s\") BEGINS --------\n",
               strEntry != nullptr ? strEntry : "(null)", strReply);

    // Found through the index and counted in place: the table is sorted by whoever walks it.
    if (char **slot = KavriOccurrenceSlot(kavri, strReply)) {
        *slot =
            KavriCountToSlot(KavriClampCount(static_cast<long long>(KavriSlotToCount(*slot)) + 1));
    } else {
        KavriOccurrenceAdd(kavri, KavriCopy(strReply), 1);
    }

    if (strEntry != nullptr) {
        XmlNode *replies = KavriStoredRepliesMake(kavri, strEntry);
        XmlNode *reply = KavriStoredReplyFind(kavri, strEntry, replies, strReply);
        if (reply == nullptr) {
            reply = XmlElementCreate("reply");
            XmlAppendChild(reply, XmlLeafCreate("value", strReply));
            XmlAppendChild(reply, XmlLeafCreate("cooc", "1"));
            KavriStoredReplyAppend(kavri, strEntry, replies, reply);
        } else {
            // A reply without "cooc" (hand-edited file) counts from 0.
            XmlNode *cooc = KavriReplyCoocNode(reply);
            const int count = cooc != nullptr ? KavriParseCount(XmlLeafText(cooc)) : 0;
            XmlFree(cooc);
            XmlAppendChild(reply, KavriNumberLeaf("cooc", KavriClampCount(count + 1LL)));
        }
    }
    KavriTrace("KavriAddLink() ENDS --------\n");
}

void KavriSetLastSentence(Kavri *kavri, char *strSentence) {
    KavriAssert(kavri != nullptr);
    if (kavri->lastSentence != strSentence) {
        free(kavri->lastSentence);
    }
    kavri->lastSentence = strSentence;
}

XmlNode *KavriRepliesGetReply(XmlNode *nodReplies, const char *strReply) {
    KavriAssert(nodReplies != nullptr && strReply != nullptr);
    nodReplies->nextNode = nodReplies->firstChild;
    while (XmlNode *reply = XmlNextNode(nodReplies)) {
        const char *value = KavriReplyValue(reply);
        if (value != nullptr && strcmp(value, strReply) == 0) {
            return reply;
        }
    }
    return nullptr;
}

Buffer *BufferSymetryTranslate(Buffer *buf, char simple, char preceding, char following) {
    KavriAssert(buf != nullptr);
    // The text is rewritten in place: only bytes equal to `simple` change, never the length.
    KavriForEachPair(buf->buf, buf->length, simple, [&](int32_t opening, int32_t closing) {
        buf->buf[opening] = preceding;
        buf->buf[closing] = following;
    });
    return buf;
}
