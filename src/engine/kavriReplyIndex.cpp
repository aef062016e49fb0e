/*
 * kavriReplyIndex.cpp: the stored reply lists of the record and the index beside the long ones.
 *
 * Learning looks every new follow-up up in its sentence's reply list; along a plain walk, n
 * different follow-ups would cost n * n / 2 comparisons. A stored list that has grown past
 * KavriIndexThreshold replies therefore gets, on its first long lookup, an index from each
 * "value" text to the first reply that carries it, which gives the same answer as the walk.
 *
 * The indexes live in the record and are keyed by the sentence's stored form. Each remembers the
 * list it was built for and is used only while that list is still the one stored for the
 * sentence, so a list replaced or released elsewhere can never be read through an old index,
 * even when a new list reuses its record. Keys view the "value" texts in the tree: value leaves
 * are never rewritten while indexed, and whoever removes replies says so
 * (KavriStoredRepliesChanged), which drops the index.
 */
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kavriPrivate.h"

/* ==== Types ================================================================================= */

namespace {

/* Measured on learning a 100,000-line corpus: below 32 replies the walk is as fast as a lookup. */
constexpr int KavriIndexThreshold = 32;

struct KavriReplyIndex {
    const XmlNode *list = nullptr; /* the list it was built for */
    std::unordered_map<std::string_view, XmlNode *> firstByValue;
};

} // namespace

namespace {

/* Lets the table be searched with a sentence's text without making a std::string of it. */
struct KavriSentenceHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

} // namespace

struct KavriReplyIndexes {
    std::unordered_map<std::string, KavriReplyIndex, KavriSentenceHash, std::equal_to<>> bySentence;
};

/* ==== Private helpers ======================================================================= */

namespace {

/* The record's index table, made at first use; null when there is no memory for it. */
KavriReplyIndexes *KavriIndexesOf(Kavri *kavri) {
    if (kavri->replyIndexes == nullptr) {
        kavri->replyIndexes = new (std::nothrow) KavriReplyIndexes;
    }
    return kavri->replyIndexes;
}

void KavriIndexDrop(Kavri *kavri, const char *sentence) {
    if (kavri->replyIndexes != nullptr) {
        auto &bySentence = kavri->replyIndexes->bySentence;
        if (auto found = bySentence.find(std::string_view(sentence)); found != bySentence.end()) {
            bySentence.erase(found);
        }
    }
}

/* The index of `sentence`'s list `replies`, built when the list is long; null when the list is
 * short. May throw std::bad_alloc. */
KavriReplyIndex *KavriIndexFor(Kavri *kavri, const char *sentence, XmlNode *replies) {
    KavriReplyIndexes *indexes = KavriIndexesOf(kavri);
    if (indexes == nullptr) {
        return nullptr;
    }
    auto found = indexes->bySentence.find(std::string_view(sentence));
    if (found != indexes->bySentence.end() && found->second.list == replies) {
        return &found->second;
    }
    int length = 0;
    for (XmlNode *reply = replies->firstChild; reply != nullptr; reply = reply->nextSibling) {
        if (++length > KavriIndexThreshold) {
            break;
        }
    }
    if (length <= KavriIndexThreshold) {
        return nullptr;
    }
    KavriReplyIndex index;
    index.list = replies;
    for (XmlNode *reply = replies->firstChild; reply != nullptr; reply = reply->nextSibling) {
        if (const char *value = KavriReplyValue(reply)) {
            index.firstByValue.emplace(value, reply); // an earlier reply with that value stays
        }
    }
    KavriReplyIndex &stored = indexes->bySentence[sentence];
    stored = std::move(index);
    return &stored;
}

} // namespace

/* ==== Operations ============================================================================ */

XmlNode *KavriStoredTree(Kavri *kavri, const char *sentence) {
    return reinterpret_cast<XmlNode *>(StrSearch(kavri->tabSentenceReplies, sentence));
}

XmlNode *KavriStoredReplies(Kavri *kavri, const char *sentence) {
    KavriBuildReplyLists(kavri);
    return KavriStoredTree(kavri, sentence);
}

XmlNode *KavriStoredRepliesMake(Kavri *kavri, const char *sentence) {
    KavriBuildReplyLists(kavri);
    return KavriStoredTreeMake(kavri, sentence);
}

XmlNode *KavriStoredTreeMake(Kavri *kavri, const char *sentence) {
    // Learning's lookup: through the learning index, which leaves the table unsorted.
    XmlNode *replies = nullptr;
    KavriRepliesLookup(kavri, sentence, &replies);
    if (replies == nullptr) {
        replies = XmlElementCreate("replies");
        KavriRepliesAdd(kavri, KavriCopy(sentence), replies);
    }
    return replies;
}

void KavriStoredRepliesPut(Kavri *kavri, const char *sentence, XmlNode *replies) {
    KavriBuildReplyLists(kavri);
    KavriIndexDrop(kavri, sentence);
    char *oldValue = nullptr;
    if (KavriTableFind(kavri->tabSentenceReplies, sentence, &oldValue)) {
        StrSearchPut(kavri->tabSentenceReplies, const_cast<char *>(sentence),
                     reinterpret_cast<char *>(replies));
        KavriRepliesReplaced(kavri, sentence, replies);
        XmlFree(reinterpret_cast<XmlNode *>(oldValue));
    } else {
        StrSearchAdd(kavri->tabSentenceReplies, KavriCopy(sentence),
                     reinterpret_cast<char *>(replies));
    }
}

XmlNode *KavriStoredReplyFind(Kavri *kavri, const char *sentence, XmlNode *replies,
                              const char *reply) {
    try {
        if (KavriReplyIndex *index = KavriIndexFor(kavri, sentence, replies)) {
            auto match = index->firstByValue.find(reply);
            return match != index->firstByValue.end() ? match->second : nullptr;
        }
    } catch (const std::bad_alloc &) {
        // Short of memory for the index: the plain walk gives the same answer.
        KavriIndexDrop(kavri, sentence);
    }
    return KavriRepliesGetReply(replies, reply);
}

void KavriStoredReplyAppend(Kavri *kavri, const char *sentence, XmlNode *replies, XmlNode *reply) {
    XmlAppendChild(replies, reply);
    if (kavri->replyIndexes == nullptr) {
        return;
    }
    auto &bySentence = kavri->replyIndexes->bySentence;
    auto found = bySentence.find(std::string_view(sentence));
    if (found == bySentence.end() || found->second.list != replies) {
        return;
    }
    if (const char *value = KavriReplyValue(reply)) {
        try {
            found->second.firstByValue.emplace(value, reply);
        } catch (const std::bad_alloc &) {
            bySentence.erase(found); // an incomplete index must not be used
        }
    }
}

void KavriStoredRepliesChanged(Kavri *kavri, const char *sentence) {
    KavriBuildReplyLists(kavri);
    KavriIndexDrop(kavri, sentence);
}

void KavriStoredRepliesReleaseAll(Kavri *kavri) {
    KavriLearnedListsRelease(kavri);
    delete kavri->replyIndexes;
    kavri->replyIndexes = nullptr;
    if (StrSearchTable *replies = kavri->tabSentenceReplies) {
        for (int index = 0; index < replies->numberOfElements; ++index) {
            XmlFree(reinterpret_cast<XmlNode *>(replies->table[index].value));
        }
        StrSearchTableFreeKey(replies);
        kavri->tabSentenceReplies = nullptr;
    }
}
