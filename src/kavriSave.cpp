/*
 * kavriSave.cpp: the writing of the memory file. The record is written as one line of XML, the
 * sentences in key order, each with its count and its stored reply list, through the library's
 * durable save so that a failed or interrupted save leaves the old file whole.
 */
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Except.h"
#include "kavriPrivate.h"

/* ==== Private helpers ======================================================================= */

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
    KavriTrace("KavriSave() BEGINS --------\n");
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
        KavriTrace("KavriSave() ENDS --------\n");
    }
}
