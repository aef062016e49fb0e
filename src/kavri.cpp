/*
 * kavri.cpp: the conversation engine: the memory record and learning, reply choice, the memory
 * file, the tokeniser and the console dialogue.
 *
 * Reply lists are document trees, walked with each node's own child cursor; every walk below
 * resets the cursor of the node it walks and never nests a second walk over the same node.
 * Reply lists may come from a hand-edited memory file, so every operation on them looks up the
 * "value" and "cooc" children it needs and skips a child that lacks them.
 */
#include "kavri.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "BufferParser.h"
#include "EditionDistance.h"
#include "Except.h"

/* ==== Private helpers ======================================================================= */

/* A null record or list where one is required is a programming error: it stops the program,
 * in every build, before anything is dereferenced. */
#define KavriAssert(condition)                                                                     \
    ((condition) ? static_cast<void>(0) : KavriAssertFailed(#condition, __FILE__, __LINE__))

namespace {

[[noreturn]] void KavriAssertFailed(const char *condition, const char *file, int line) {
    fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    abort();
}

constexpr const char *KavriDefaultFile = "kavri.xml";
constexpr const char *KavriDefaultName = "KAVRI";
constexpr const char *KavriNoReply = "I have no reply to that. Please teach me.";
constexpr char KavriOpeningQuote = static_cast<char>(171);
constexpr char KavriClosingQuote = static_cast<char>(187);

/* A heap copy of `text`; running out of memory is reported like the library's own failures. */
char *KavriCopy(const char *text) {
    const size_t length = strlen(text);
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy == nullptr) {
        ExceptSetError("Kavri", "MA", "memory allocation failed", "", "", 2);
        abort(); // only reached when an installed error action returns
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

/* Occurrence counts live directly in the value slot of tabSentenceOcc. */
char *KavriCountToSlot(int count) {
    return reinterpret_cast<char *>(static_cast<intptr_t>(count));
}
int KavriSlotToCount(const char *slot) {
    return static_cast<int>(reinterpret_cast<intptr_t>(slot));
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

/* The text of the first "value" child of a reply, or null when there is none. */
const char *KavriReplyValue(XmlNode *reply) {
    XmlNode *valueNode = XmlGetFirstChildByTagName(reply, "value");
    return valueNode != nullptr ? XmlLeafText(valueNode) : nullptr;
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

/* ==== Reply index ========================================================================== */
/*
 * Learning looks every new follow-up up in its sentence's reply list; along a plain walk, n
 * different follow-ups would cost n * n / 2 comparisons. A stored list that has grown past
 * KavriIndexThreshold replies therefore gets, on its first long lookup, an index from each
 * "value" text to the first reply that carries it, which gives the same answer as the walk.
 *
 * An index is keyed by the list's address, and node records are reused once released, so an
 * index must never outlive its list: it is dropped wherever a stored list is released or
 * replaced, and whenever an address is taken by a list just made or just stored. Every append to
 * an indexed list goes through KavriIndexNoteAppend. Keys view the "value" texts in the tree:
 * value leaves are never rewritten, and a reply is only ever removed with its whole list.
 */
constexpr int KavriIndexThreshold = 32;

using KavriReplyIndex = std::unordered_map<std::string_view, XmlNode *>;

std::unordered_map<const XmlNode *, KavriReplyIndex> &KavriIndexes() {
    static std::unordered_map<const XmlNode *, KavriReplyIndex> indexes;
    return indexes;
}

/* Forgets the index of the list at `list`, if any; call it before the list is released. */
void KavriIndexDrop(const XmlNode *list) {
    KavriIndexes().erase(list);
}

/* Records in the list's index, if it has one, the reply just appended as its last child. */
void KavriIndexNoteAppend(const XmlNode *list, XmlNode *reply) {
    auto found = KavriIndexes().find(list);
    if (found == KavriIndexes().end() || reply == nullptr) {
        return;
    }
    if (const char *value = KavriReplyValue(reply)) {
        try {
            found->second.emplace(value, reply); // an earlier reply with that value stays first
        } catch (const std::bad_alloc &) {
            KavriIndexes().erase(found); // an incomplete index must not be used
        }
    }
}

/* The lookup of KavriFindReply; the index operations may throw std::bad_alloc. */
XmlNode *KavriFindReplyIndexed(XmlNode *replies, const char *strReply) {
    auto &indexes = KavriIndexes();
    auto found = indexes.find(replies);
    if (found == indexes.end()) {
        int walked = 0;
        XmlNode *reply = replies->firstChild;
        for (; reply != nullptr && walked < KavriIndexThreshold; reply = reply->nextSibling) {
            const char *value = KavriReplyValue(reply);
            if (value != nullptr && strcmp(value, strReply) == 0) {
                return reply;
            }
            ++walked;
        }
        if (reply == nullptr) {
            return nullptr;
        }
        KavriReplyIndex index;
        for (reply = replies->firstChild; reply != nullptr; reply = reply->nextSibling) {
            if (const char *value = KavriReplyValue(reply)) {
                index.emplace(value, reply);
            }
        }
        found = indexes.emplace(replies, std::move(index)).first;
    }
    auto match = found->second.find(strReply);
    return match != found->second.end() ? match->second : nullptr;
}

/* KavriRepliesGetReply for the stored lists of learning: the same first match, found through
 * the list's index once the list is long. */
XmlNode *KavriFindReply(XmlNode *replies, const char *strReply) {
    try {
        return KavriFindReplyIndexed(replies, strReply);
    } catch (const std::bad_alloc &) {
        // Short of memory for the index: the plain walk gives the same answer.
        KavriIndexDrop(replies);
        return KavriRepliesGetReply(replies, strReply);
    }
}

bool KavriIsBlankText(XmlNode *node) {
    if (node->nodeType != XmlKindText || node->value == nullptr) {
        return false;
    }
    for (const char *scan = node->value; *scan != '\0'; ++scan) {
        if (*scan != ' ' && *scan != '\t' && *scan != '\r' && *scan != '\n') {
            return false;
        }
    }
    return true;
}

/* Drops the white-space-only text children of `node` (the indentation of a hand-laid file). */
void KavriDropBlankText(XmlNode *node) {
    node->nextNode = node->firstChild;
    while (XmlNode *child = XmlNextNode(node)) {
        if (KavriIsBlankText(child)) {
            XmlFree(child);
        }
    }
}

/* Brings a loaded reply list to the shape learning builds: no indentation text in the list or
 * its replies, and ordinary (not one-tag) elements, so that replies appended later are saved. */
void KavriRepliesTidy(XmlNode *replies) {
    replies->subType = 1;
    KavriDropBlankText(replies);
    replies->nextNode = replies->firstChild;
    while (XmlNode *reply = XmlNextNode(replies)) {
        if (reply->nodeType == XmlKindElement) {
            reply->subType = 1;
            KavriDropBlankText(reply);
        }
    }
}

/* The root of a memory file: its first element, after any declaration, comment, document type,
 * white space or empty line before it. Null when the file cannot be opened or holds no element.
 * The caller releases the result with XmlFree. */
XmlNode *KavriLoadRoot(const char *fileName) {
    XmlNode *reader = XmlDocumentReaderCreate();
    if (XmlDocumentReaderOpen(reader, fileName) == nullptr) {
        XmlDocumentReaderFree(reader);
        return nullptr;
    }
    XmlNode *root = nullptr;
    while (root == nullptr) {
        XmlNode *document = XmlDocumentCreateFromReader(reader);
        if (document == nullptr) {
            // Null also stands for an empty piece (a line that starts with a tab or a line end);
            // only a closed stream means the end of the file.
            if (static_cast<BufferParser *>(static_cast<void *>(reader->value))->file == nullptr &&
                !reader->nodeSpecific) {
                break;
            }
            continue;
        }
        if (document->nodeType == XmlKindElement) {
            root = document;
            break;
        }
        for (XmlNode *child = document->firstChild; child != nullptr; child = child->nextSibling) {
            if (child->nodeType == XmlKindElement) {
                root = XmlRemoveChild(child);
                break;
            }
        }
        XmlFree(document);
    }
    XmlDocumentReaderFree(reader);
    return root;
}

/* Stores `count` for the sentence held by the text node `sentenceText` of the loaded tree. */
void KavriPutCount(StrSearchTable *table, XmlNode *sentenceText, int count) {
    const char *sentence = sentenceText->value;
    char *oldValue = nullptr;
    if (KavriTableFind(table, sentence, &oldValue)) {
        StrSearchPut(table, const_cast<char *>(sentence), KavriCountToSlot(count));
    } else if (sentenceText->valueToFree) {
        // The loaded tree is released right after loading: its string becomes the key instead
        // of a copy (one heap string and 70 bytes of fresh memory less a sentence). The node
        // keeps pointing at it, no longer owning it, until the tree goes.
        sentenceText->valueToFree = 0;
        StrSearchAdd(table, sentenceText->value, KavriCountToSlot(count));
    } else {
        StrSearchAdd(table, KavriCopy(sentence), KavriCountToSlot(count));
    }
}

/* Stores the reply list `replies` (taken over) for `sentence`; a list stored before is freed. */
void KavriPutReplies(StrSearchTable *table, const char *sentence, XmlNode *replies) {
    KavriIndexDrop(replies);
    char *oldValue = nullptr;
    if (KavriTableFind(table, sentence, &oldValue)) {
        StrSearchPut(table, const_cast<char *>(sentence), reinterpret_cast<char *>(replies));
        KavriIndexDrop(reinterpret_cast<XmlNode *>(oldValue));
        XmlFree(reinterpret_cast<XmlNode *>(oldValue));
    } else {
        StrSearchAdd(table, KavriCopy(sentence), reinterpret_cast<char *>(replies));
    }
}

/* Fills the record from the loaded tree `root`. */
void KavriLoadTree(Kavri *kavri, XmlNode *root) {
    XmlNode *nameNode = XmlGetFirstChildByTagName(root, "name");
    const bool hasNameText = nameNode != nullptr && nameNode->firstChild != nullptr &&
                             nameNode->firstChild->nodeType == XmlKindText;
    if (hasNameText) {
        kavri->name = KavriCopy(XmlLeafText(nameNode));
        fprintf(stderr, "name:%s\n", kavri->name);
    } else {
        // A "name" element without text gives the default name, as a missing one does.
        kavri->name = KavriCopy(KavriDefaultName);
        fprintf(stderr, "*No name*\nDefault name: %s\n", kavri->name);
    }

    XmlNode *mem = XmlGetFirstChildByTagName(root, "mem");
    if (mem == nullptr) {
        return;
    }
    mem->nextNode = mem->firstChild;
    while (XmlNode *sentence = XmlNextNode(mem)) {
        // The first child of each name, found in one pass over the children.
        XmlNode *valueNode = nullptr;
        XmlNode *occNode = nullptr;
        XmlNode *repliesNode = nullptr;
        for (XmlNode *child = sentence->firstChild; child != nullptr; child = child->nextSibling) {
            if (child->name == nullptr) {
                continue;
            }
            const std::string_view name = child->name;
            XmlNode **slot = name == "value"     ? &valueNode
                             : name == "occ"     ? &occNode
                             : name == "replies" ? &repliesNode
                                                 : nullptr;
            if (slot != nullptr && *slot == nullptr) {
                *slot = child;
            }
        }
        if (valueNode == nullptr || XmlIsLeaf(valueNode) == nullptr) {
            continue;
        }
        const char *text = XmlLeafText(valueNode);
        if (occNode != nullptr && XmlIsLeaf(occNode) != nullptr) {
            const int count = KavriParseCount(XmlLeafText(occNode));
            if (count != 0) {
                KavriPutCount(kavri->tabSentenceOcc, valueNode->firstChild, count);
            }
        }
        if (repliesNode != nullptr) {
            // The loaded tree is released right after loading, so the list is taken out of it
            // whole rather than copied. The tree goes as a whole at the end: released sentence
            // by sentence, its strings would be reused by the key copies, which then lie
            // scattered and make every answer's scan over them slower (by a fifth, measured).
            XmlNode *replies = XmlRemoveChild(repliesNode);
            KavriRepliesTidy(replies);
            KavriPutReplies(kavri->tabSentenceReplies, text, replies);
        }
    }
}

/* Releases what the record owns and the record, without traces. */
void KavriRelease(Kavri *kavri) {
    if (kavri == nullptr) {
        return;
    }
    free(kavri->name);
    StrSearchTableFreeKey(kavri->tabSentenceOcc);
    if (StrSearchTable *replies = kavri->tabSentenceReplies) {
        for (int index = 0; index < replies->numberOfElements; ++index) {
            KavriIndexDrop(reinterpret_cast<XmlNode *>(replies->table[index].value));
            XmlFree(reinterpret_cast<XmlNode *>(replies->table[index].value));
        }
        StrSearchTableFreeKey(replies);
    }
    free(kavri->lastSentence);
    free(kavri);
}

/* A seed from a clock with sub-second resolution, so two draws in one second differ. */
unsigned long long KavriClockSeed() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count());
}

/* Adds without passing LLONG_MAX; both operands are non-negative. */
long long KavriSaturatingAdd(long long total, long long weight) {
    return weight > LLONG_MAX - total ? LLONG_MAX : total + weight;
}

} // namespace

/* ==== Memory record and learning ============================================================ */

Kavri *KavriCreate(const char *configFileName) {
    Kavri *kavri = static_cast<Kavri *>(malloc(sizeof(Kavri)));
    if (kavri == nullptr) {
        ExceptSetError("Kavri", "MA", "memory allocation failed", "", "", 2);
        abort(); // only reached when an installed error action returns
    }
    fprintf(stderr, "KavriCreate() BEGINS --------\n");
    kavri->name = nullptr;
    kavri->lastSentence = nullptr;
    kavri->tabSentenceOcc = StrSearchTableCreate(100, 10);
    kavri->tabSentenceReplies = StrSearchTableCreate(100, 10);

    XmlNode *root = KavriLoadRoot(configFileName != nullptr ? configFileName : KavriDefaultFile);
    if (root == nullptr) {
        fprintf(stderr, "*No configuration file! *****\n");
        kavri->name = KavriCopy(KavriDefaultName);
        fprintf(stderr, "Default name: %s\n", kavri->name);
    } else {
        KavriLoadTree(kavri, root);
        XmlFree(root);
    }
    fprintf(stderr, "KavriCreate() ENDS ----------\n");
    return kavri;
}

void KavriKill(Kavri *toKill) {
    fprintf(stderr, "KavriKill() BEGINS --------\n");
    KavriRelease(toKill);
    fprintf(stderr, "KavriKill() ENDS -----------\n");
}

int KavriGetNumberOfSentences(Kavri *kavri) {
    KavriAssert(kavri != nullptr && kavri->tabSentenceOcc != nullptr);
    return kavri->tabSentenceOcc->numberOfElements;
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
    BufferSymetryTranslate(buffer, '"', KavriOpeningQuote, KavriClosingQuote);
    BufferStrRepl(buffer, "\"", "\\\"");
    char *stored = BufferSave(buffer);
    BufferFree(buffer);
    return stored;
}

void KavriAddEntry(Kavri *e1, const char *entry, const char *utterer, const char *file) {
    (void)file;
    KavriAssert(e1 != nullptr);
    fprintf(stderr, "KavriAddEntry BEGINS --------\n");
    char *stored = KavriStoredForm(e1, entry, utterer);
    KavriAddLink(e1, e1->lastSentence, stored);
    KavriSetLastSentence(e1, stored);
    fprintf(stderr, "KavriAddEntry() ENDS --------\n");
}

void KavriAddLink(Kavri *kavri, const char *strEntry, const char *strReply) {
    KavriAssert(kavri != nullptr && strReply != nullptr);
    fprintf(stderr, "KavriAddLink (\"%s\",\"%s\") BEGINS --------\n",
            strEntry != nullptr ? strEntry : "(null)", strReply);

    char *slot = nullptr;
    if (KavriTableFind(kavri->tabSentenceOcc, strReply, &slot)) {
        const int count = KavriClampCount(static_cast<long long>(KavriSlotToCount(slot)) + 1);
        StrSearchPut(kavri->tabSentenceOcc, const_cast<char *>(strReply), KavriCountToSlot(count));
    } else {
        StrSearchAdd(kavri->tabSentenceOcc, KavriCopy(strReply), KavriCountToSlot(1));
    }

    if (strEntry != nullptr) {
        XmlNode *replies =
            reinterpret_cast<XmlNode *>(StrSearch(kavri->tabSentenceReplies, strEntry));
        if (replies == nullptr) {
            replies = XmlElementCreate("replies");
            KavriIndexDrop(replies);
            StrSearchAdd(kavri->tabSentenceReplies, KavriCopy(strEntry),
                         reinterpret_cast<char *>(replies));
        }
        XmlNode *reply = KavriFindReply(replies, strReply);
        if (reply == nullptr) {
            reply = XmlElementCreate("reply");
            XmlAppendChild(reply, XmlLeafCreate("value", strReply));
            XmlAppendChild(reply, XmlLeafCreate("cooc", "1"));
            XmlAppendChild(replies, reply);
            KavriIndexNoteAppend(replies, reply);
        } else {
            // A reply without "cooc" (hand-edited file) counts from 0.
            XmlNode *cooc = KavriReplyCoocNode(reply);
            const int count = cooc != nullptr ? KavriParseCount(XmlLeafText(cooc)) : 0;
            XmlFree(cooc);
            XmlAppendChild(reply, KavriNumberLeaf("cooc", KavriClampCount(count + 1LL)));
        }
    }
    fprintf(stderr, "KavriAddLink() ENDS --------\n");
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
    int32_t pending = -1;
    for (int32_t index = 0; index < buf->length; ++index) {
        if (buf->buf[index] != simple) {
            continue;
        }
        if (pending < 0) {
            pending = index;
        } else {
            buf->buf[pending] = preceding;
            buf->buf[index] = following;
            pending = -1;
        }
    }
    return buf;
}

/* ==== Reply choice ========================================================================== */

char *KavriGetSentence(Kavri *kavri, const char *entry, const char *utterer) {
    KavriAssert(kavri != nullptr);
    // The entry is looked up in its stored form, the form its replies were learned under.
    char *stored = KavriStoredForm(kavri, entry, utterer);
    XmlNode *storedList = reinterpret_cast<XmlNode *>(StrSearch(kavri->tabSentenceReplies, stored));
    KavriRepliesMultiply(storedList, 10);
    XmlNode *list = KavriRepliesAddSimilar(stored, storedList, kavri->tabSentenceReplies);
    free(stored);

    char *answer = nullptr;
    if (list != nullptr) {
        XmlNode *reply = KavriChooseReply(list, 50);
        const char *value = reply != nullptr ? KavriReplyValue(reply) : nullptr;
        if (value != nullptr) {
            answer = KavriCopy(value);
            KavriSetLastSentence(kavri, KavriCopy(value));
        }
        if (list != storedList) {
            KavriIndexDrop(list);
            XmlFree(list);
        }
    }
    Buffer *buffer = BufferFromString(answer != nullptr ? answer : KavriNoReply);
    free(answer);
    BufferStrRepl(buffer, "@user@", kavri->name);
    BufferStrRepl(buffer, "@bot@", utterer != nullptr ? utterer : "");
    char *spoken = BufferSave(buffer);
    BufferFree(buffer);
    return spoken;
}

void KavriRepliesMultiply(XmlNode *nodReplies, int intMultCoeff) {
    if (nodReplies == nullptr) {
        fprintf(stderr, "**** KavriRepliesMultiply(): !nodReplies ***\n");
        return;
    }
    nodReplies->nextNode = nodReplies->firstChild;
    while (XmlNode *reply = XmlNextNode(nodReplies)) {
        XmlNode *cooc = KavriReplyCoocNode(reply);
        if (cooc == nullptr) {
            continue;
        }
        const long long product =
            static_cast<long long>(KavriParseCount(XmlLeafText(cooc))) * intMultCoeff;
        XmlReplaceChild(cooc, KavriNumberLeaf("cooc", KavriClampCount(product)));
        XmlFree(cooc);
    }
}

XmlNode *KavriRepliesAddSimilar(const char *strEntry, XmlNode *nodReplies,
                                StrSearchTable *tabSentenceReplies) {
    KavriAssert(strEntry != nullptr && tabSentenceReplies != nullptr);
    const bool madeHere = (nodReplies == nullptr);
    if (madeHere) {
        nodReplies = XmlElementCreate("replies");
        fprintf(stderr, "**** KavriRepliesAddSimilar(): !nodReplies ***\n");
    }
    StrSearchIteratorReset(tabSentenceReplies);
    while (const char *key = StrSearchNext(tabSentenceReplies)) {
        if (StringsAreSimilar(key, strEntry) <= 0) {
            continue;
        }
        XmlNode *similarList = reinterpret_cast<XmlNode *>(
            tabSentenceReplies->table[tabSentenceReplies->currentPos].value);
        if (similarList == nullptr || similarList == nodReplies) {
            continue;
        }
        similarList->nextNode = similarList->firstChild;
        while (XmlNode *reply = XmlNextNode(similarList)) {
            KavriIndexNoteAppend(nodReplies, XmlAppendChild(nodReplies, XmlClone(reply)));
            fprintf(stderr, "**** KavriRepliesAddSimilar(): %s XmlAppendChild ***\n", key);
        }
    }
    if (nodReplies->firstChild != nullptr) {
        return nodReplies;
    }
    if (madeHere) {
        KavriIndexDrop(nodReplies);
        XmlFree(nodReplies);
    }
    return nullptr;
}

XmlNode *KavriChooseReply(XmlNode *nodeReplies, int temperature) {
    return KavriChooseReplySeeded(nodeReplies, temperature, KavriClockSeed());
}

XmlNode *KavriChooseReplySeeded(XmlNode *nodeReplies, int temperature, unsigned long long seed) {
    KavriAssert(nodeReplies != nullptr);
    // Integer quotient first: T is 0 for 1..99, -1 for 0 and 1 for 100.
    const double T = static_cast<double>((static_cast<long long>(temperature) - 50) / 50);
    fprintf(stderr, "** KavriChooseReply(%p,%d)\n", static_cast<void *>(nodeReplies), temperature);
    XmlFilePrint(nodeReplies, stderr);
    fprintf(stderr, "\n");

    // Children without a "value" or a "cooc" (hand-edited file) take no part in the draw.
    int nb = 0;
    long long sum = 0;
    nodeReplies->nextNode = nodeReplies->firstChild;
    while (XmlNode *reply = XmlNextNode(nodeReplies)) {
        if (KavriReplyUsable(reply)) {
            ++nb;
            sum += KavriReplyCount(reply);
        }
    }
    fprintf(stderr, "** nb = %d\n", nb);
    if (nb == 0) {
        return nullptr;
    }
    fprintf(stderr, "   sum = %lld\n ", sum);
    const long long avg = sum / nb;

    // 64-bit running totals: they cannot overflow, so the draw stays proportional to the weights.
    constexpr double weightCeiling = 4611686018427387904.0; // 2^62
    long long urgencySum = 0;
    nodeReplies->nextNode = nodeReplies->firstChild;
    while (XmlNode *reply = XmlNextNode(nodeReplies)) {
        if (!KavriReplyUsable(reply)) {
            continue;
        }
        const long long count = KavriReplyCount(reply);
        double weight = static_cast<double>(count) + 2.0 * T * static_cast<double>(avg - count);
        if (weight < 0.0) {
            weight = 0.0;
        } else if (weight > weightCeiling) {
            weight = weightCeiling;
        }
        urgencySum = KavriSaturatingAdd(urgencySum, static_cast<long long>(weight));
        KavriAttributeSetLong(reply, "ur", urgencySum);
    }

    std::mt19937_64 generator(seed);
    if (urgencySum <= 0) {
        urgencySum = 1;
    }
    const long long choice =
        static_cast<long long>(generator() % static_cast<unsigned long long>(urgencySum)) + 1;
    fprintf(stderr, "**** choice = %lld\n", choice);

    XmlNode *lastUsable = nullptr;
    nodeReplies->nextNode = nodeReplies->firstChild;
    while (XmlNode *reply = XmlNextNode(nodeReplies)) {
        if (!KavriReplyUsable(reply)) {
            continue;
        }
        lastUsable = reply;
        if (KavriAttributeGetLong(reply, "ur") >= choice) {
            fprintf(stderr, "**** noeud choisi:");
            XmlFilePrint(reply, stderr);
            fprintf(stderr, "\n");
            return reply;
        }
    }
    fprintf(stderr, "**** KavriChooseReply() ***\n");
    return lastUsable;
}

int XmlNodeIntAttributeGet(XmlNode *nodNode, const char *attName) {
    KavriAssert(nodNode != nullptr && attName != nullptr);
    const long long value = KavriAttributeGetLong(nodNode, attName);
    return KavriClampCount(value);
}

XmlNode *XmlNodeIntAttributeSet(XmlNode *nodNode, const char *attName, int value) {
    KavriAssert(nodNode != nullptr && attName != nullptr);
    return KavriAttributeSetLong(nodNode, attName, value);
}

/* ==== Memory file =========================================================================== */

namespace {

/* A text node that points at `text` without owning it. */
XmlNode *KavriBorrowedText(const char *text) {
    XmlNode *node = XmlNodeCreate(XmlKindText);
    if (node != nullptr) {
        node->name = const_cast<char *>("#text");
        node->value = const_cast<char *>(text);
    }
    return node;
}

/*
 * The markup of a saved memory, as texts with the stored reply lists between them, appended to
 * the "kavri" element that is saved. The writer writes text exactly as held and an element as its
 * start tag, children and end tag, so that element is written as the same bytes as the element
 * tree of "name", "mem", "sentence", "value" and "occ" that the file stands for: the memory's own
 * part of the file costs one node per reply list (and per text) instead of five per sentence, and
 * the lists are lent rather than copied.
 *
 * The texts are written into blocks of a fixed size, a text ending where a list goes or where a
 * block is full (two texts in a row are written as one): the markup of a 17 MB memory is made in
 * one pass over the keys and touches its own size of fresh memory, not twice that as a text grown
 * by doubling does.
 */
class KavriSaveMarkup {
  public:
    explicit KavriSaveMarkup(XmlNode *root) : root_(root) {}

    void Add(std::string_view text) {
        if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() <= text.size()) {
            EndText();
            blocks_.emplace_back();
            blocks_.back().reserve(std::max(kBlockBytes, text.size() + 1));
        }
        std::string &block = blocks_.back();
        if (textStart_ == std::string::npos) {
            textStart_ = block.size();
        }
        block.append(text);
    }
    /* Room for the parts of `sentences` sentences: two each, and a few for the rest. */
    void Reserve(size_t sentences) { parts_.reserve(2 * sentences + 8); }
    void Lend(XmlNode *list) {
        EndText();
        Append(list);
    }
    /* Ends the markup; false when a text node could not be made (the markup is then incomplete). */
    bool Finish() {
        EndText();
        return complete_;
    }
    /* Releases the saved element and its texts and gives the lent reply lists back to the memory,
     * detached. The parts are walked from the list of them, not along the sibling links: their
     * records lie scattered (the texts come off the free list), and the list lets each be asked
     * for ahead of its turn instead of one cache miss waiting on the last (4% of loading and
     * saving the 100,000-sentence memory, measured). */
    void Release() {
        root_->firstChild = nullptr;
        root_->lastChild = nullptr;
        root_->nextNode = nullptr;
        constexpr size_t ahead = 8;
        for (size_t i = 0; i < parts_.size(); ++i) {
            if (i + ahead < parts_.size()) {
                __builtin_prefetch(parts_[i + ahead], 1);
            }
            XmlNode *part = parts_[i];
            part->parent = nullptr;
            part->previousSibling = nullptr;
            part->nextSibling = nullptr;
            if (part->nodeType != XmlKindElement) {
                XmlFree(part);
            }
        }
        XmlFree(root_);
    }

  private:
    static constexpr size_t kBlockBytes = size_t{1} << 20;

    /* Ends the text being written, if any, by its NUL (room for which Add keeps). */
    void EndText() {
        if (textStart_ == std::string::npos) {
            return;
        }
        std::string &block = blocks_.back();
        block.push_back('\0');
        XmlNode *text = KavriBorrowedText(block.data() + textStart_);
        textStart_ = std::string::npos;
        if (text == nullptr) {
            complete_ = false;
            return;
        }
        Append(text);
    }
    /* Listed first, so that whatever is appended is listed even if the list cannot grow. */
    void Append(XmlNode *part) {
        try {
            parts_.push_back(part);
        } catch (const std::bad_alloc &) {
            if (part->nodeType != XmlKindElement) {
                XmlFree(part); // a text of the markup, never appended
            }
            throw;
        }
        XmlAppendChild(root_, part);
    }

    XmlNode *root_;
    std::vector<XmlNode *> parts_;         /* the children of root_, in order */
    std::deque<std::string> blocks_;       /* never moved: the texts point into them */
    size_t textStart_ = std::string::npos; /* where the text being written begins */
    bool complete_ = true;
};

/* Appends the memory's markup to `root`; false when it could not be made whole. */
bool KavriSaveMarkupOf(Kavri *kavri, KavriSaveMarkup &markup) {
    const char *name = kavri->name != nullptr ? kavri->name : "";
    StrSearchTable *occurrences = kavri->tabSentenceOcc;
    markup.Reserve(static_cast<size_t>(occurrences->numberOfElements));
    markup.Add("<name>");
    markup.Add(name);
    markup.Add("</name><mem>");
    StrSearchIteratorReset(occurrences);
    while (const char *key = StrSearchNext(occurrences)) {
        // The "%d" text of the count, without a formatted-output call per sentence.
        char count[16];
        const int value = KavriSlotToCount(occurrences->table[occurrences->currentPos].value);
        const char *countEnd = std::to_chars(count, count + sizeof count, value).ptr;
        markup.Add("<sentence><value>");
        markup.Add(key);
        markup.Add("</value><occ>");
        markup.Add(std::string_view(count, static_cast<size_t>(countEnd - count)));
        markup.Add("</occ>");
        char *replies = nullptr;
        if (KavriTableFind(kavri->tabSentenceReplies, key, &replies) && replies != nullptr) {
            markup.Lend(reinterpret_cast<XmlNode *>(replies));
        }
        markup.Add("</sentence>");
    }
    markup.Add("</mem>");
    return markup.Finish();
}

} // namespace

void KavriSave(Kavri *kavri, const char *configFileName) {
    KavriAssert(kavri != nullptr);
    XmlNode *root = XmlNodeCreate(XmlKindElement);
    if (root != nullptr) {
        root->name = const_cast<char *>("kavri");
        root->subType = 1; // an ordinary element, as XmlElementCreate makes
    }
    fprintf(stderr, "KavriSave() BEGINS --------\n");
    bool allocated = true;
    std::optional<KavriSaveMarkup> markup;
    try {
        if (root != nullptr) {
            markup.emplace(root);
            // Should the error action return after a failed allocation, nothing is written: the
            // file keeps the last save rather than get part of the memory.
            if (KavriSaveMarkupOf(kavri, *markup)) {
                XmlSaveToFile(root, configFileName != nullptr ? configFileName : KavriDefaultFile);
            }
        }
    } catch (const std::bad_alloc &) {
        allocated = false;
        ExceptSetError("Kavri", "MA", "memory allocation failed", "", "", 2);
    }
    if (markup.has_value()) {
        markup->Release();
    } else {
        XmlFree(root);
    }
    if (allocated) {
        fprintf(stderr, "KavriSave() ENDS --------\n");
    }
}

/* ==== Tokeniser ============================================================================= */

namespace {

/* The length of the run of bytes from `text` that are (`inSet`) or are not in `set`. */
size_t KavriRunLength(const char *text, std::string_view set, bool inSet) {
    size_t length = 0;
    while (text[length] != '\0' && (set.find(text[length]) != std::string_view::npos) == inSet) {
        ++length;
    }
    return length;
}

/* Appends the leaf "t" with the `length` bytes from `start`, trimmed of blanks. */
void KavriAppendToken(XmlNode *tokens, const char *start, size_t length) {
    while (length > 0 && *start == ' ') {
        ++start;
        --length;
    }
    while (length > 0 && start[length - 1] == ' ') {
        --length;
    }
    Buffer *token = BufferCreate(static_cast<int32_t>(length + 1), 16);
    BufferStrncat(token, start, static_cast<int32_t>(length));
    XmlAppendChild(tokens, XmlLeafCreate("t", token->buf));
    BufferFree(token);
}

} // namespace

XmlNode *BufferGetTokens(const char *strBuf, const char *strSeparators, int space) {
    KavriAssert(strSeparators != nullptr);
    Buffer *separators = BufferFromString(strSeparators);
    Buffer *text = BufferFromString(strBuf);
    XmlNode *tokens = XmlElementCreate("tokens");
    // Guillemets stand apart from the words they enclose.
    const char opening[] = {KavriOpeningQuote, '\0'};
    const char openingSpaced[] = {KavriOpeningQuote, ' ', '\0'};
    const char closing[] = {KavriClosingQuote, '\0'};
    const char closingSpaced[] = {' ', KavriClosingQuote, '\0'};
    BufferStrRepl(text, opening, openingSpaced);
    BufferStrRepl(text, closing, closingSpaced);
    fprintf(stderr, "BufferGetTokens BEGINS --------\n");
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
    fprintf(stderr, "BufferGetTokens ENDS ----------\n");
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

/* ==== Console dialogue ====================================================================== */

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
    char *cleaned = BufferSave(buffer);
    BufferFree(buffer);
    return cleaned;
}

namespace {

constexpr const char *KavriUsage = "Usage: kavri [-p person name][-f filename]\n";
constexpr const char *KavriHelp = "\tCommands available:\n"
                                  "\t- @write : saves KAVRI's state\n"
                                  "\t- @quit  : saves and quit\n"
                                  "\t- @person: changes the utterer name\n"
                                  "\t- @stat  : gives statistics on KAVRI's memory\n"
                                  "\t- @file  : changes the file path. Stops the reply mode\n";

/* The dialogue's own state, all owned by the dialogue. */
struct KavriDialogueState {
    Kavri *record = nullptr;
    char *strUser = nullptr;
    char *strFile = nullptr; /* while set, the bot is silent */
};

void KavriPrompt(const KavriDialogueState &state) {
    printf("%s\t", state.strUser);
    fflush(stdout);
}

/* Replaces the heap string *slot by a copy of `text`. */
void KavriReplaceString(char **slot, const char *text) {
    char *copy = KavriCopy(text);
    free(*slot);
    *slot = copy;
}

/* Runs one command (the entry starts with '@'). Returns false for "@quit". */
bool KavriCommand(KavriDialogueState &state, const char *entry) {
    const std::string_view rest(entry + 1);
    const size_t length = rest.size() + 1;
    if (rest == "write") {
        KavriSave(state.record, nullptr);
        printf("\tKAVRI saved.\n");
    } else if (rest == "quit") {
        return false;
    } else if (rest == "stat") {
        printf("\tNumber of sentences: %d\n", KavriGetNumberOfSentences(state.record));
    } else if (rest.substr(0, 6) == "person") {
        // The name starts after "@person" and one more character; "@person" alone does nothing.
        if (length >= 8) {
            const char *newName = entry + 8;
            printf("\tPerson: %s --> %s\n", state.strUser, newName);
            KavriReplaceString(&state.strUser, newName);
            free(state.strFile);
            state.strFile = nullptr;
        }
    } else if (rest.substr(0, 4) == "file") {
        // The path starts after "@file" and one more character; "@file" alone does nothing.
        if (length >= 6) {
            const char *newPath = entry + 6;
            printf("\tFile: %s\n", newPath);
            KavriReplaceString(&state.strFile, newPath);
        }
    } else if (rest == "help" || rest == "commands") {
        fputs(KavriHelp, stdout);
    }
    return true;
}

void KavriSentence(KavriDialogueState &state, const char *entry) {
    KavriAddEntry(state.record, entry, state.strUser, state.strFile);
    if (state.strFile == nullptr) {
        char *reply = KavriGetSentence(state.record, entry, state.strUser);
        printf("%s\t%s\n", state.record->name, reply);
        free(reply);
    }
}

} // namespace

int KavriDialogue(int argc, char **argv) {
    Buffer *line = BufferCreate(50, 50);
    KavriDialogueState state;
    // The memory file is loaded before the options are read: it is always the default one.
    state.record = KavriCreate(nullptr);
    state.strUser = KavriCopy("User");

    int option;
    while ((option = getopt(argc, argv, "p:f:")) != -1) {
        if (option == 'p') {
            KavriReplaceString(&state.strUser, optarg);
            fprintf(stderr, "User: %s\n", state.strUser);
        } else if (option == 'f') {
            KavriReplaceString(&state.strFile, optarg);
            fprintf(stderr, "File: %s\n", state.strFile);
        } else {
            fputs(KavriUsage, stderr);
            KavriRelease(state.record);
            free(state.strUser);
            free(state.strFile);
            BufferFree(line);
            return 1;
        }
    }

    KavriPrompt(state);
    bool goOn = true;
    while (goOn && BufferFgetsUpTo(line, stdin, '\n') != nullptr) {
        char *entry = CleanEntry(line->buf);
        if (entry[0] == '@') {
            goOn = KavriCommand(state, entry);
        } else {
            KavriSentence(state, entry);
        }
        if (goOn) {
            KavriPrompt(state);
        }
        free(entry);
    }

    KavriSave(state.record, nullptr);
    KavriKill(state.record);
    free(state.strUser);
    free(state.strFile);
    BufferFree(line);
    return 0;
}
