/*
 * kavriLearnedLists.cpp: the reply lists that learning keeps in compact form until a tree is
 * needed.
 *
 * Learning a corpus only counts: it never draws from a list nor walks one as a tree. A list kept
 * as a document tree costs five node records for each reply (about 600 bytes, most of the memory
 * of a learned corpus); here a reply is a reference to its sentence's text, the key string of
 * tabSentenceOcc, and a count: 16 bytes. Since each text has one key string there, a reply is
 * found by comparing references, along the list while it is short and through a hash index once
 * it is long. The save writes these lists straight from them (KavriLearnedReplies), and every
 * operation that reads the trees first has them made (KavriBuildReplyLists), in the order the
 * lists were begun, so that the trees are the ones learning them one by one made before.
 *
 * A sentence has a compact list only while it has no stored tree: a list loaded from the memory
 * file, or made into a tree, takes the later replies of its sentence as a tree too. The key
 * strings referred to live as long as the occurrence table keeps them; whoever removes keys from
 * it makes the trees first (forgetting does).
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "kavriKeyMap.h"
#include "kavriPrivate.h"

/* ==== Types ================================================================================= */

namespace {

/* Measured on learning a 1,000,000-line corpus: below 16 replies the walk is as fast as a lookup.
 */
constexpr size_t KavriWalkedReplies = 16;

struct KavriLearnedList {
    const char *sentence = nullptr; /* a key of tabSentenceOcc, or `owned` */
    char *owned = nullptr;          /* the copy of a sentence that was not counted */
    std::vector<KavriLearnedReply> replies;
};

} // namespace

struct KavriLearnedLists {
    std::vector<KavriLearnedList> lists; /* in the order they were begun */
    KavriKeyMap bySentence;              /* sentence text -> its list's place in `lists` */
    /* For each list longer than KavriWalkedReplies: reply text reference -> place in the list. */
    std::unordered_map<size_t, std::unordered_map<const char *, size_t>> indexes;
    /* The reply of the last link: the sentence of the next one, in a lesson. */
    const char *lastReply = nullptr;
};

/* ==== Private helpers ======================================================================= */

namespace {

/* `sentence`'s compact list, or null. */
KavriLearnedList *KavriLearnedListOf(Kavri *kavri, const char *sentence) {
    KavriLearnedLists *learned = kavri->learnedLists;
    if (learned == nullptr) {
        return nullptr;
    }
    const intptr_t *place = learned->bySentence.Find(sentence);
    return place != nullptr ? &learned->lists[static_cast<size_t>(*place)] : nullptr;
}

/* Counts `reply` once more in `list` (the place-th), or appends it with a count of 1. May throw
 * std::bad_alloc. */
void KavriLearnedCount(KavriLearnedLists &learned, size_t place, const char *reply) {
    std::vector<KavriLearnedReply> &replies = learned.lists[place].replies;
    if (replies.size() < KavriWalkedReplies) {
        for (KavriLearnedReply &known : replies) {
            if (known.text == reply) {
                known.count = KavriClampCount(known.count + 1LL);
                return;
            }
        }
        replies.push_back({reply, 1});
        return;
    }
    auto [index, made] = learned.indexes.try_emplace(place);
    if (made) {
        for (size_t at = 0; at < replies.size(); ++at) {
            index->second.emplace(replies[at].text, at);
        }
    }
    auto [found, added] = index->second.try_emplace(reply, replies.size());
    if (added) {
        replies.push_back({reply, 1});
    } else {
        replies[found->second].count = KavriClampCount(replies[found->second].count + 1LL);
    }
}

} // namespace

/* ==== Operations ============================================================================ */

bool KavriLearnedLink(Kavri *kavri, const char *sentence, const char *reply) {
    try {
        if (kavri->learnedLists == nullptr) {
            kavri->learnedLists = new KavriLearnedLists;
        }
        KavriLearnedLists &learned = *kavri->learnedLists;
        size_t place = 0;
        if (const intptr_t *found = learned.bySentence.Find(sentence)) {
            place = static_cast<size_t>(*found);
        } else {
            XmlNode *tree = nullptr;
            if (kavri->tabSentenceReplies->numberOfElements > 0 &&
                KavriRepliesLookup(kavri, sentence, &tree)) {
                return false; // a stored tree, which the caller extends
            }
            const char *key = learned.lastReply;
            KavriLearnedList list;
            if ((key == nullptr || strcmp(key, sentence) != 0) &&
                KavriOccurrenceSlot(kavri, sentence, &key) == nullptr) {
                list.owned = KavriCopy(sentence);
                key = list.owned;
            }
            list.sentence = key;
            place = learned.lists.size();
            learned.lists.push_back(std::move(list));
            try {
                learned.bySentence.Insert(key, static_cast<intptr_t>(place));
            } catch (const std::bad_alloc &) {
                free(learned.lists.back().owned);
                learned.lists.pop_back();
                throw;
            }
        }
        KavriLearnedCount(learned, place, reply);
        learned.lastReply = reply;
        return true;
    } catch (const std::bad_alloc &) {
        // Short of memory for the compact form: the lists become trees, which learning extends.
        KavriBuildReplyLists(kavri);
        return false;
    }
}

const std::vector<KavriLearnedReply> *KavriLearnedReplies(Kavri *kavri, const char *sentence) {
    const KavriLearnedList *list = KavriLearnedListOf(kavri, sentence);
    return list != nullptr ? &list->replies : nullptr;
}

void KavriBuildReplyLists(Kavri *kavri) {
    KavriAssert(kavri != nullptr);
    KavriLearnedLists *learned = kavri->learnedLists;
    if (learned == nullptr) {
        return;
    }
    kavri->learnedLists = nullptr;
    for (KavriLearnedList &list : learned->lists) {
        XmlNode *replies = XmlElementCreate("replies");
        for (const KavriLearnedReply &known : list.replies) {
            XmlNode *reply = XmlElementCreate("reply");
            XmlAppendChild(reply, XmlLeafCreate("value", known.text));
            XmlAppendChild(reply, KavriNumberLeaf("cooc", known.count));
            XmlAppendChild(replies, reply);
        }
        KavriRepliesAdd(kavri, KavriCopy(list.sentence), replies);
        free(list.owned);
        list = KavriLearnedList();
    }
    delete learned;
}

void KavriLearnedListsRelease(Kavri *kavri) {
    if (KavriLearnedLists *learned = kavri->learnedLists) {
        for (KavriLearnedList &list : learned->lists) {
            free(list.owned);
        }
        delete learned;
        kavri->learnedLists = nullptr;
    }
}
