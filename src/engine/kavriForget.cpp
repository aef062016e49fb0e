/*
 * kavriForget.cpp: taking back what the bot learned. A reply forgotten for a sentence stays in
 * the sentence's list once, with count 0, so that it is drawn neither from the list nor from the
 * copies similar sentences lend; a sentence leaves the memory with its count, its list and every
 * reply of its text in the other lists. `@forget` in the dialogue and kavri-mem's forget both
 * come here.
 */
#include <cstdlib>
#include <cstring>

#include "kavriPrivate.h"

/* ==== Private helpers ======================================================================= */

namespace {

/* Removes the replies of `list` whose "value" text is `text`; the number removed. */
int KavriRepliesRemoveText(XmlNode *list, const char *text) {
    int removed = 0;
    XmlNode *next = list->firstChild;
    while (XmlNode *reply = next) {
        next = reply->nextSibling;
        const char *value = KavriReplyValue(reply);
        if (value != nullptr && strcmp(value, text) == 0) {
            XmlFree(reply);
            ++removed;
        }
    }
    return removed;
}

/* The occurrence table without `sentence`: the table has no removal of its own, so the others
 * are carried over, in order, into a new one (their keys taken over). */
void KavriOccurrencesRemove(Kavri *kavri, const char *sentence) {
    StrSearchTable *old = kavri->tabSentenceOcc;
    StrSearchTable *kept = StrSearchTableCreate(old->numberOfElements + 1, 10);
    char *removedKey = nullptr;
    StrSearchIteratorReset(old);
    while (char *key = StrSearchNext(old)) {
        if (removedKey == nullptr && strcmp(key, sentence) == 0) {
            removedKey = key;
        } else {
            StrSearchAdd(kept, key, old->table[old->currentPos].value);
        }
    }
    StrSearchTableFree(old);
    free(removedKey);
    kavri->tabSentenceOcc = kept;
    KavriLearnIndexesRelease(kavri); // it viewed the old table's keys
}

} // namespace

/* ==== Operations ============================================================================ */

int KavriForgetReply(Kavri *kavri, const char *sentence, const char *reply) {
    KavriAssert(kavri != nullptr && sentence != nullptr && reply != nullptr);
    // Made before any copy goes: `reply` may be the text of one of them.
    XmlNode *forgotten = XmlElementCreate("reply");
    XmlAppendChild(forgotten, XmlLeafCreate("value", reply));
    XmlAppendChild(forgotten, XmlLeafCreate("cooc", "0"));
    XmlNode *list = KavriStoredRepliesMake(kavri, sentence);
    int drawable = 0;
    XmlNode *first = nullptr;
    XmlNode *next = list->firstChild;
    while (XmlNode *child = next) {
        next = child->nextSibling;
        const char *value = KavriReplyValue(child);
        if (value == nullptr || strcmp(value, XmlLeafText(forgotten->firstChild)) != 0) {
            continue;
        }
        drawable += KavriReplyDrawable(child) ? 1 : 0;
        if (first == nullptr) {
            first = child;
        } else {
            XmlFree(child);
        }
    }
    if (first != nullptr) {
        XmlReplaceChild(first, forgotten); // where it was first learned
        XmlFree(first);
        KavriStoredRepliesChanged(kavri, sentence);
    } else {
        KavriStoredReplyAppend(kavri, sentence, list, forgotten);
    }
    return drawable;
}

bool KavriReplyLent(Kavri *kavri, const char *sentence, const char *reply) {
    KavriAssert(kavri != nullptr && sentence != nullptr && reply != nullptr);
    XmlNode *lent = KavriRepliesAddSimilar(sentence, nullptr, kavri->tabSentenceReplies);
    if (lent == nullptr) {
        return false;
    }
    XmlNode *copy = KavriRepliesGetReply(lent, reply);
    const bool drawable = copy != nullptr && KavriReplyDrawable(copy);
    XmlFree(lent);
    return drawable;
}

KavriForgotten KavriForgetSentence(Kavri *kavri, const char *sentence) {
    KavriAssert(kavri != nullptr && sentence != nullptr);
    KavriForgotten forgotten;
    char *slot = nullptr;
    if (KavriTableFind(kavri->tabSentenceOcc, sentence, &slot)) {
        forgotten.known = true;
        forgotten.count = KavriSlotToCount(slot);
        KavriOccurrencesRemove(kavri, sentence);
    }
    if (XmlNode *list = KavriStoredReplies(kavri, sentence)) {
        forgotten.known = true;
        forgotten.ownReplies = XmlLength(list);
        // Kept as an empty list: the reply table has no removal, and a sentence without a count
        // is not saved.
        KavriStoredRepliesPut(kavri, sentence, XmlElementCreate("replies"));
    }
    StrSearchTable *replies = kavri->tabSentenceReplies;
    for (int index = 0; index < replies->numberOfElements; ++index) {
        auto *list = reinterpret_cast<XmlNode *>(replies->table[index].value);
        const int removed = list != nullptr ? KavriRepliesRemoveText(list, sentence) : 0;
        if (removed > 0) {
            KavriStoredRepliesChanged(kavri, replies->table[index].key);
            forgotten.asReply += removed;
            ++forgotten.lists;
        }
    }
    return forgotten;
}

bool KavriForgetLastReply(Kavri *kavri, const char *sentence, const char *reply) {
    KavriAssert(kavri != nullptr);
    if (sentence == nullptr || reply == nullptr) {
        return false;
    }
    KavriForgetReply(kavri, sentence, reply);
    // As after "I have no reply to that.": the next entry is learned as the answer to it.
    KavriSetLastSentence(kavri, KavriCopy(sentence));
    return true;
}

/* ==== The dialogue's last answer ============================================================ */

void KavriLastAnswer::Clear() {
    free(sentence_);
    free(reply_);
    free(shown_);
    sentence_ = reply_ = shown_ = nullptr;
}

void KavriLastAnswer::Remember(Kavri *kavri, const char *entry, const char *utterer,
                               const char *shown) {
    Clear();
    char *stored = KavriStoredForm(kavri, entry, utterer);
    // Without an answer the last sentence stays the entry and the bot asks to be taught; an
    // answer that is both the entry and that request is taken for none.
    const char *last = kavri->lastSentence;
    if (last == nullptr || (strcmp(last, stored) == 0 && strcmp(shown, KavriNoReply) == 0)) {
        free(stored);
        return;
    }
    sentence_ = stored;
    reply_ = KavriCopy(last);
    shown_ = KavriCopy(shown);
}

char *KavriLastAnswer::Forget(Kavri *kavri) {
    char *shown = nullptr;
    if (KavriForgetLastReply(kavri, sentence_, reply_)) {
        shown = shown_;
        shown_ = nullptr;
    }
    Clear();
    return shown;
}
