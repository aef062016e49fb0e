/*
 * kavriLearn.cpp: learning. An entry is brought to its stored form (the names replaced by
 * placeholders, escapes, quotes paired), counted, and recorded as the follow-up of the sentence
 * before it in that sentence's reply list. The way back, from a stored sentence to the text shown
 * to the person, is here too.
 */
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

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

/* Appends `text` with "&", "<" and ">" escaped, and with `quote` the double quote too. */
void KavriAppendEscaped(std::string &out, std::string_view text, bool quote) {
    // The stretches without a byte to escape are copied whole: most texts have none.
    const char *escaped = quote ? "&<>\"" : "&<>";
    for (size_t at = 0; at < text.size();) {
        const size_t special = text.find_first_of(escaped, at);
        out.append(text.substr(at, special - at));
        if (special == std::string_view::npos) {
            break;
        }
        switch (text[special]) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += "&quot;";
        }
        at = special + 1;
    }
}

/* Calls `piece(text)` for each stretch of `text` between the occurrences of `name` (found from
 * the left, not overlapping) and `found()` for each occurrence, in order. An empty name is found
 * nowhere. */
template <typename Piece, typename Found>
void KavriSplitOnName(std::string_view text, std::string_view name, Piece piece, Found found) {
    size_t at = 0;
    for (size_t match = name.empty() ? text.npos : text.find(name); match != text.npos;
         match = text.find(name, at)) {
        piece(text.substr(at, match - at));
        found();
        at = match + name.size();
    }
    piece(text.substr(at));
}

} // namespace

/* ==== Stored and shown forms ================================================================ */

std::string KavriShownForm(std::string_view stored) {
    struct Named {
        std::string_view name;
        char character;
    };
    static constexpr Named named[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string shown;
    shown.reserve(stored.size());
    for (size_t at = 0; at < stored.size();) {
        const size_t special = stored.find_first_of("&\\", at);
        shown.append(stored.substr(at, special - at));
        if (special == std::string_view::npos) {
            break;
        }
        if (stored[special] == '\\') {
            // The backslash that learning puts before a lone double quote.
            const bool beforeQuote = special + 1 < stored.size() && stored[special + 1] == '"';
            if (!beforeQuote) {
                shown.push_back('\\');
            }
            at = special + 1;
            continue;
        }
        const size_t semicolon = stored.find(';', special + 1);
        const std::string_view reference =
            semicolon == std::string_view::npos
                ? std::string_view()
                : stored.substr(special + 1, semicolon - special - 1);
        bool decoded = false;
        if (!reference.empty() && reference[0] == '#') {
            const long codePoint = KavriReferenceCodePoint(reference.substr(1));
            if (codePoint >= 0) {
                KavriAppendUtf8(shown, codePoint);
                decoded = true;
            }
        } else {
            for (const Named &entity : named) {
                if (reference == entity.name) {
                    shown.push_back(entity.character);
                    decoded = true;
                }
            }
        }
        if (decoded) {
            at = semicolon + 1;
        } else {
            shown.push_back('&');
            at = special + 1;
        }
    }
    return shown;
}

std::string KavriWithNames(std::string_view stored, const char *botName, const char *person) {
    constexpr std::string_view user = "@user@", bot = "@bot@";
    std::string spoken;
    spoken.reserve(stored.size());
    for (size_t at = 0; at < stored.size();) {
        const size_t mark = stored.find('@', at);
        spoken.append(stored.substr(at, mark - at));
        if (mark == std::string_view::npos) {
            break;
        }
        const std::string_view rest = stored.substr(mark);
        if (rest.starts_with(user)) {
            KavriAppendEscaped(spoken, KavriShownForm(botName != nullptr ? botName : ""), true);
            at = mark + user.size();
        } else if (rest.starts_with(bot)) {
            KavriAppendEscaped(spoken, person != nullptr ? person : "", true);
            at = mark + bot.size();
        } else {
            spoken.push_back('@');
            at = mark + 1;
        }
    }
    return spoken;
}

/* ==== Operations ============================================================================ */

char *CleanEntry(const char *entry) {
    return entry != nullptr ? KavriCleanEntrySized(entry, strlen(entry)) : nullptr;
}

char *KavriCleanEntrySized(const char *entry, size_t length) {
    KavriAssert(entry != nullptr);
    const unsigned char *scan = reinterpret_cast<const unsigned char *>(entry);
    const unsigned char *end = scan + length;
    while (scan < end && (*scan >= 0x20 || *scan == '\t')) {
        ++scan;
    }
    if (scan == end) {
        return KavriCopy(entry); // no backspace nor other byte to drop: most lines
    }
    std::string cleaned;
    try {
        cleaned.reserve(length);
    } catch (const std::bad_alloc &) {
        KavriMemoryExhausted();
    }
    for (size_t index = 0; index < length; ++index) {
        if (entry[index] == '\b') {
            if (!cleaned.empty()) {
                cleaned.pop_back();
            }
        } else {
            cleaned.push_back(entry[index]); // within the room reserved: never throws
        }
    }
    // Then the bytes XML cannot hold go (escape sequences of arrow keys, bells, carriage
    // returns, a NUL byte), so that the memory stays a file other tools read; other bytes stay
    // as typed.
    std::erase_if(
        cleaned, [](char byte) { return static_cast<unsigned char>(byte) < 0x20 && byte != '\t'; });
    return KavriCopy(cleaned.c_str());
}

char *KavriStoredForm(Kavri *kavri, const char *entry, const char *utterer) {
    KavriAssert(kavri != nullptr && entry != nullptr);
    std::string named;
    try {
        // The names are found in the text as typed, the bot's as the person would type it, and
        // what is left is escaped after: a name is never cut out of an escape, nor an escape
        // made of a name's own "&", "<" or ">". The person's name goes first, as it always has.
        const std::string bot = KavriShownForm(kavri->name != nullptr ? kavri->name : "");
        const auto escapeAroundBot = [&](std::string_view piece) {
            KavriSplitOnName(
                piece, bot,
                [&](std::string_view plain) { KavriAppendEscaped(named, plain, false); },
                [&] { named += "@bot@"; });
        };
        // An empty name would match everywhere: it is not replaced.
        KavriSplitOnName(entry, utterer != nullptr ? utterer : "", escapeAroundBot,
                         [&] { named += "@user@"; });
    } catch (const std::bad_alloc &) {
        KavriMemoryExhausted();
    }
    if (named.find('"') == std::string::npos) {
        return KavriCopy(named.c_str()); // no quote to pair nor to mark
    }
    Buffer *buffer = BufferFromString(named.c_str());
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
    const char *replyKey = nullptr;
    if (char **slot = KavriOccurrenceSlot(kavri, strReply, &replyKey)) {
        *slot =
            KavriCountToSlot(KavriClampCount(static_cast<long long>(KavriSlotToCount(*slot)) + 1));
    } else {
        char *copy = KavriCopy(strReply);
        KavriOccurrenceAdd(kavri, copy, 1);
        replyKey = copy;
    }

    if (strEntry != nullptr && !KavriLearnedLink(kavri, strEntry, replyKey)) {
        XmlNode *replies = KavriStoredTreeMake(kavri, strEntry);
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
