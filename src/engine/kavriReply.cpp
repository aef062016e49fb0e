/*
 * kavriReply.cpp: the reply choice. The entry's stored counts are raised, the replies of the
 * sentences similar to it join its list, and one reply is drawn at random with weights from the
 * counts, tempered by the temperature.
 */
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "kavriPrivate.h"

/* ==== Private helpers ======================================================================= */

/* ==== Operations ============================================================================ */

unsigned long long KavriClockSeed() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count());
}

unsigned long long KavriStepSeed(unsigned long long base, unsigned long long step) {
    // SplitMix64's finaliser over base + step times its increment.
    unsigned long long mixed = base + step * 0x9E3779B97F4A7C15ULL;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
    return mixed ^ (mixed >> 31);
}

char *KavriGetSentence(Kavri *kavri, const char *entry, const char *utterer) {
    return KavriGetSentenceSeeded(kavri, entry, utterer, KavriClockSeed());
}

char *KavriGetSentenceSeeded(Kavri *kavri, const char *entry, const char *utterer,
                             unsigned long long seed) {
    KavriAssert(kavri != nullptr);
    // The entry is looked up in its stored form, the form its replies were learned under.
    char *stored = KavriStoredForm(kavri, entry, utterer);
    XmlNode *storedList = KavriStoredReplies(kavri, stored);
    KavriRepliesMultiply(storedList, 10);
    XmlNode *list = KavriRepliesAddSimilar(stored, storedList, kavri->tabSentenceReplies);
    if (storedList != nullptr) {
        KavriStoredRepliesChanged(kavri, stored); // copies were appended behind the index
    }
    free(stored);

    char *answer = nullptr;
    if (list != nullptr) {
        XmlNode *reply = KavriChooseReplySeeded(list, 50, seed);
        const char *value = reply != nullptr ? KavriReplyValue(reply) : nullptr;
        if (value != nullptr) {
            answer = KavriCopy(value);
            KavriSetLastSentence(kavri, KavriCopy(value));
        }
        if (list != storedList) {
            XmlFree(list);
        }
    }
    // What the person once said about themselves, the bot now says about itself, and what was
    // said to the bot is now said to the person.
    char *spoken = nullptr;
    try {
        spoken = KavriCopy(
            KavriWithNames(answer != nullptr ? answer : KavriNoReply, kavri->name, utterer)
                .c_str());
    } catch (const std::bad_alloc &) {
        KavriMemoryExhausted();
    }
    free(answer);
    return spoken;
}

void KavriRepliesMultiply(XmlNode *nodReplies, int intMultCoeff) {
    if (nodReplies == nullptr) {
        KavriTrace("**** KavriRepliesMultiply(): !nodReplies ***\n");
        return;
    }
    // A factor that would take a count past the int range is lowered to the largest that takes
    // none there, so the counts keep their ratios (a list at the limit stays as it is) instead
    // of saturating one by one until all draw alike.
    long long largest = 0;
    nodReplies->nextNode = nodReplies->firstChild;
    while (XmlNode *reply = XmlNextNode(nodReplies)) {
        if (XmlNode *cooc = KavriReplyCoocNode(reply)) {
            largest = std::max(largest, std::llabs(KavriParseCount(XmlLeafText(cooc))));
        }
    }
    long long factor = intMultCoeff;
    if (factor > 1 && largest * factor > INT_MAX) {
        factor = std::max(1LL, INT_MAX / largest);
    }
    nodReplies->nextNode = nodReplies->firstChild;
    while (XmlNode *reply = XmlNextNode(nodReplies)) {
        XmlNode *cooc = KavriReplyCoocNode(reply);
        if (cooc == nullptr) {
            continue;
        }
        const long long product = KavriParseCount(XmlLeafText(cooc)) * factor;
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
        KavriTrace("**** KavriRepliesAddSimilar(): !nodReplies ***\n");
    }
    KavriReplyMerger merger(nodReplies, KavriReplyMerger::Lent);
    merger.Compact(); // lists saved before merging was made may hold copies
    StrSearchIteratorReset(tabSentenceReplies);
    // A stop request ends the walk where it is: the answer then draws from the entry's own list
    // and the replies lent by the similar keys met before it. An entry beyond the bound is
    // similar to no key, so the walk is skipped.
    const size_t entryLength = strlen(strEntry);
    const bool scanned = entryLength <= KavriScanTextBound;
    std::vector<unsigned char> marks; // a large table's similar keys, found over threads
    const bool marked =
        scanned && KavriScanMarks(tabSentenceReplies, strEntry,
                                  KavriScanThreads(tabSentenceReplies->numberOfElements), marks);
    while (scanned && !KavriStopRequested()) {
        const char *key = StrSearchNext(tabSentenceReplies);
        if (key == nullptr) {
            break;
        }
        const bool similar = marked
                                 ? marks[static_cast<size_t>(tabSentenceReplies->currentPos)] != 0
                                 : KavriScanSimilar(key, strlen(key), strEntry, entryLength);
        if (!similar) {
            continue;
        }
        XmlNode *similarList = reinterpret_cast<XmlNode *>(
            tabSentenceReplies->table[tabSentenceReplies->currentPos].value);
        if (similarList == nullptr || similarList == nodReplies) {
            continue;
        }
        similarList->nextNode = similarList->firstChild;
        while (XmlNode *reply = XmlNextNode(similarList)) {
            merger.Add(XmlClone(reply)); // a text the list holds adds to its first reply
            KavriTrace("**** KavriRepliesAddSimilar(): %s XmlAppendChild ***\n", key);
        }
    }
    if (nodReplies->firstChild != nullptr) {
        return nodReplies;
    }
    if (madeHere) {
        XmlFree(nodReplies);
    }
    return nullptr;
}

/* ==== Merging replies ======================================================================= */

bool KavriReplyMerger::MergeIntoFirst(XmlNode *reply) {
    if (degraded_ || !KavriReplyUsable(reply)) {
        return false;
    }
    try {
        auto [first, isNew] = firstByValue_.try_emplace(KavriReplyValue(reply), reply);
        if (isNew || first->second == reply) {
            return false;
        }
        XmlNode *kept = first->second;
        if (KavriReplyForgotten(kept)) {
            return true;
        }
        const long long sum =
            KavriReplyForgotten(reply)
                ? 0
                : static_cast<long long>(KavriReplyCount(kept)) + KavriReplyCount(reply);
        XmlNode *cooc = KavriReplyCoocNode(kept);
        XmlReplaceChild(cooc, KavriNumberLeaf("cooc", KavriClampCount(sum)));
        XmlFree(cooc);
        return true;
    } catch (const std::bad_alloc &) {
        // Appended copies are drawn with the same chance as merged ones: only the bound is lost,
        // and, while memory lasts out, a forgotten text may be lent again beside its 0.
        degraded_ = true;
        firstByValue_.clear();
        return false;
    }
}

bool KavriReplyMerger::Add(XmlNode *reply) {
    if (!indexed_) {
        indexed_ = true;
        try {
            for (XmlNode *child = list_->firstChild; child != nullptr; child = child->nextSibling) {
                if (KavriReplyUsable(child)) {
                    firstByValue_.try_emplace(KavriReplyValue(child), child); // the first stays
                }
            }
        } catch (const std::bad_alloc &) {
            degraded_ = true;
            firstByValue_.clear();
        }
    }
    if ((source_ == Lent && KavriReplyForgotten(reply)) || MergeIntoFirst(reply)) {
        XmlFree(reply);
        return true;
    }
    XmlAppendChild(list_, reply);
    return false;
}

int KavriReplyMerger::Compact() {
    firstByValue_.clear();
    indexed_ = true;
    int merged = 0;
    XmlNode *next = list_->firstChild;
    while (XmlNode *reply = next) {
        next = reply->nextSibling;
        if (MergeIntoFirst(reply)) {
            XmlFree(reply);
            ++merged;
        }
    }
    return merged;
}

/* ==== Draw ================================================================================== */

XmlNode *KavriChooseReply(XmlNode *nodeReplies, int temperature) {
    return KavriChooseReplySeeded(nodeReplies, temperature, KavriClockSeed());
}

XmlNode *KavriChooseReplySeeded(XmlNode *nodeReplies, int temperature, unsigned long long seed) {
    KavriAssert(nodeReplies != nullptr);
    // Integer quotient first: T is 0 for 1..99, -1 for 0 and 1 for 100.
    const double T = static_cast<double>((static_cast<long long>(temperature) - 50) / 50);
    KavriTrace("** KavriChooseReply(%p,%d)\n", static_cast<void *>(nodeReplies), temperature);
    if (FILE *trace = KavriTraceStream()) {
        XmlFilePrint(nodeReplies, trace);
        fputc('\n', trace);
    }

    // Forgotten replies, and children without a "value" or a "cooc" (hand-edited file), take no
    // part in the draw: a list of only those has no reply to give.
    int nb = 0;
    long long sum = 0;
    nodeReplies->nextNode = nodeReplies->firstChild;
    while (XmlNode *reply = XmlNextNode(nodeReplies)) {
        if (KavriReplyDrawable(reply)) {
            ++nb;
            sum += KavriReplyCount(reply);
        }
    }
    KavriTrace("** nb = %d\n", nb);
    if (nb == 0) {
        return nullptr;
    }
    KavriTrace("   sum = %lld\n ", sum);
    const long long avg = sum / nb;

    // 64-bit running totals: they cannot overflow, so the draw stays proportional to the weights.
    constexpr double weightCeiling = 4611686018427387904.0; // 2^62
    long long urgencySum = 0;
    nodeReplies->nextNode = nodeReplies->firstChild;
    while (XmlNode *reply = XmlNextNode(nodeReplies)) {
        if (!KavriReplyDrawable(reply)) {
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
    KavriTrace("**** choice = %lld\n", choice);

    XmlNode *lastDrawable = nullptr;
    nodeReplies->nextNode = nodeReplies->firstChild;
    while (XmlNode *reply = XmlNextNode(nodeReplies)) {
        if (!KavriReplyDrawable(reply)) {
            continue;
        }
        lastDrawable = reply;
        if (KavriAttributeGetLong(reply, "ur") >= choice) {
            if (FILE *trace = KavriTraceStream()) {
                fputs("**** noeud choisi:", trace);
                XmlFilePrint(reply, trace);
                fputc('\n', trace);
            }
            return reply;
        }
    }
    KavriTrace("**** KavriChooseReply() ***\n");
    return lastDrawable;
}
