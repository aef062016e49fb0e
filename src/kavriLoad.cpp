/*
 * kavriLoad.cpp: the memory record's making and release, and the reading of the memory file
 * into it: the file's first element is taken as the root, each "sentence" of its "mem" gives a
 * count and a reply list, and the loaded tree's strings and lists are taken over rather than
 * copied.
 */
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "BufferParser.h"
#include "Except.h"
#include "kavriPrivate.h"

/* ==== Private helpers ======================================================================= */

namespace {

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

/* Fills the record from the loaded tree `root`. */
void KavriLoadTree(Kavri *kavri, XmlNode *root) {
    XmlNode *nameNode = XmlGetFirstChildByTagName(root, "name");
    const bool hasNameText = nameNode != nullptr && nameNode->firstChild != nullptr &&
                             nameNode->firstChild->nodeType == XmlKindText;
    if (hasNameText) {
        kavri->name = KavriCopy(XmlLeafText(nameNode));
        KavriTrace("name:%s\n", kavri->name);
    } else {
        // A "name" element without text gives the default name, as a missing one does.
        kavri->name = KavriCopy(KavriDefaultName);
        KavriTrace("*No name*\nDefault name: %s\n", kavri->name);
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
            KavriStoredRepliesPut(kavri, text, replies);
        }
    }
}

} // namespace

/* ==== Operations ============================================================================ */

Kavri *KavriCreate(const char *configFileName) {
    Kavri *kavri = static_cast<Kavri *>(malloc(sizeof(Kavri)));
    if (kavri == nullptr) {
        ExceptSetError("Kavri", "MA", "memory allocation failed", "", "", 2);
        abort(); // only reached when an installed error action returns
    }
    KavriTrace("KavriCreate() BEGINS --------\n");
    kavri->name = nullptr;
    kavri->lastSentence = nullptr;
    kavri->replyIndexes = nullptr;
    kavri->learnIndexes = nullptr;
    kavri->tabSentenceOcc = StrSearchTableCreate(100, 10);
    kavri->tabSentenceReplies = StrSearchTableCreate(100, 10);

    XmlNode *root = KavriLoadRoot(configFileName != nullptr ? configFileName : KavriDefaultFile);
    if (root == nullptr) {
        KavriTrace("*No configuration file! *****\n");
        kavri->name = KavriCopy(KavriDefaultName);
        KavriTrace("Default name: %s\n", kavri->name);
    } else {
        KavriLoadTree(kavri, root);
        XmlFree(root);
    }
    KavriTrace("KavriCreate() ENDS ----------\n");
    return kavri;
}

void KavriKill(Kavri *toKill) {
    KavriTrace("KavriKill() BEGINS --------\n");
    KavriRelease(toKill);
    KavriTrace("KavriKill() ENDS -----------\n");
}

int KavriGetNumberOfSentences(Kavri *kavri) {
    KavriAssert(kavri != nullptr && kavri->tabSentenceOcc != nullptr);
    return kavri->tabSentenceOcc->numberOfElements;
}

void KavriRelease(Kavri *kavri) {
    if (kavri == nullptr) {
        return;
    }
    free(kavri->name);
    KavriLearnIndexesRelease(kavri);
    StrSearchTableFreeKey(kavri->tabSentenceOcc);
    KavriStoredRepliesReleaseAll(kavri);
    free(kavri->lastSentence);
    free(kavri);
}
