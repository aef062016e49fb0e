/*
 * kavriLoad.cpp: the memory record's making and release, and the reading of the memory file
 * into it: each "sentence" of the root's "mem" gives a count and a reply list, and the loaded
 * tree's strings and lists are taken over rather than copied.
 *
 * Two readings: KavriOpen, which the programs use, reads the file whole or refuses it with the
 * place and the reason of the first fault (kavriLoadCheck.cpp decides), so that nothing a person
 * wrote is dropped by the next save; KavriCreate keeps the lenient reading of the document reader,
 * which takes the file's first element as the root and skips what it cannot use.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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
 * its replies, and ordinary (not one-tag) elements, so that replies appended later are saved
 * and an empty reply ("<value/>") is saved as learning writes it. */
void KavriRepliesTidy(XmlNode *replies) {
    XmlElementSetOrdinary(replies);
    KavriDropBlankText(replies);
    replies->nextNode = replies->firstChild;
    while (XmlNode *reply = XmlNextNode(replies)) {
        if (reply->nodeType == XmlKindElement) {
            XmlElementSetOrdinary(reply);
            KavriDropBlankText(reply);
            for (XmlNode *part = reply->firstChild; part != nullptr; part = part->nextSibling) {
                if (part->nodeType == XmlKindElement && part->name != nullptr &&
                    std::string_view(part->name) == "value") {
                    XmlElementSetOrdinary(part);
                }
            }
        }
    }
}

/* The root of a memory file: its first element, after any declaration, comment, document type,
 * white space or empty line before it. Null when the file cannot be opened or holds no element.
 * The caller releases the result with XmlFree. */
XmlNode *KavriLoadRoot(const char *fileName) {
    XmlNode *reader = XmlDocumentReaderCreate();
    XmlNode *root = nullptr;
    if (XmlDocumentReaderOpen(reader, fileName) != nullptr) {
        root = XmlDocumentReaderNextElement(reader);
    }
    XmlDocumentReaderFree(reader);
    return root;
}

/* Stores `count` for `sentence`, held by the text node `sentenceText` of the loaded tree (null
 * for the empty sentence). A count of 0 leaves a count stored before. */
void KavriPutCount(StrSearchTable *table, const char *sentence, XmlNode *sentenceText, int count) {
    char *oldValue = nullptr;
    if (KavriTableFind(table, sentence, &oldValue)) {
        if (count != 0) {
            StrSearchPut(table, const_cast<char *>(sentence), KavriCountToSlot(count));
        }
    } else if (char *taken = XmlTextTakeValue(sentenceText)) {
        // The loaded tree is released right after loading: its string becomes the key instead
        // of a copy (one heap string and 70 bytes of fresh memory less a sentence). The node
        // keeps pointing at it, no longer owning it, until the tree goes.
        StrSearchAdd(table, taken, KavriCountToSlot(count));
    } else {
        StrSearchAdd(table, KavriCopy(sentence), KavriCountToSlot(count));
    }
}

/* Fills the record from the loaded tree `root`; `options` as KavriOpen's. */
void KavriLoadTree(Kavri *kavri, XmlNode *root, int options) {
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
        // An empty "value" is the empty sentence; one that holds more than a text is skipped.
        if (valueNode == nullptr ||
            (valueNode->firstChild != nullptr && XmlIsLeaf(valueNode) == nullptr)) {
            continue;
        }
        XmlNode *valueText = valueNode->firstChild;
        const char *text = valueText != nullptr ? valueText->value : "";
        int count = 0;
        if (occNode != nullptr && XmlIsLeaf(occNode) != nullptr) {
            count = KavriParseCount(XmlLeafText(occNode));
        }
        if (count != 0 || (options & KavriOpenKeepUncounted) != 0) {
            KavriPutCount(kavri->tabSentenceOcc, text, valueText, count);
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

/* A record with empty tables and no name yet. */
Kavri *KavriNewRecord() {
    Kavri *kavri = static_cast<Kavri *>(malloc(sizeof(Kavri)));
    if (kavri == nullptr) {
        ExceptSetError("Kavri", "MA", "memory allocation failed", "", "", 2);
        abort(); // only reached when an installed error action returns
    }
    kavri->name = nullptr;
    kavri->lastSentence = nullptr;
    kavri->replyIndexes = nullptr;
    kavri->learnIndexes = nullptr;
    kavri->tabSentenceOcc = StrSearchTableCreate(100, 10);
    kavri->tabSentenceReplies = StrSearchTableCreate(100, 10);
    return kavri;
}

/* Fills the record from `root` (released here), or gives it the default name when null. */
Kavri *KavriFill(Kavri *kavri, XmlNode *root, int options) {
    if (root == nullptr) {
        KavriTrace("*No configuration file! *****\n");
        kavri->name = KavriCopy(KavriDefaultName);
        KavriTrace("Default name: %s\n", kavri->name);
    } else {
        KavriLoadTree(kavri, root, options);
        XmlFree(root);
    }
    KavriTrace("KavriCreate() ENDS ----------\n");
    return kavri;
}

/* ==== Whole reading of the memory file ====================================================== */

/* The loaded memory takes this many times the file's size at its peak: 156 MB for the 17.1 MB
 * memory of 100,000 sentences, measured with /usr/bin/time (9.1 times). */
constexpr uint64_t KavriLoadExpansion = 10;
/* The file is read in pieces of this size, each searched for a NUL byte, which ends the reading
 * (the check refuses it): a file of zeros is refused after its first piece. */
constexpr size_t KavriReadPiece = size_t{1} << 20;

/* The bytes of memory the process can still be given: what the machine has available (physical
 * memory and free swap), within the process's address-space and data limits. */
uint64_t KavriMemoryAvailable() {
    uint64_t available = 0;
    if (FILE *info = fopen("/proc/meminfo", "re")) {
        char line[128];
        while (fgets(line, sizeof line, info) != nullptr) {
            uint64_t kilobytes = 0;
            if (sscanf(line, "MemAvailable: %" SCNu64, &kilobytes) == 1 ||
                sscanf(line, "SwapFree: %" SCNu64, &kilobytes) == 1) {
                available += kilobytes * 1024;
            }
        }
        fclose(info);
    }
    if (available == 0) {
        const long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        available =
            pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * pageSize : UINT64_MAX;
    }
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit;
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            available = std::min<uint64_t>(available, limit.rlim_cur);
        }
    }
    return available;
}

/* "2.0 GB", "340.5 MB": a file size for a message. */
std::string KavriSizeText(uint64_t bytes) {
    char text[32];
    const double megabytes = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (megabytes >= 1024.0) {
        snprintf(text, sizeof text, "%.1f GB", megabytes / 1024.0);
    } else {
        snprintf(text, sizeof text, "%.1f MB", megabytes);
    }
    return text;
}

/* The bytes of a memory file, read whole into `bytes` (NUL after them; up to a NUL byte of the
 * file, included, which the check refuses). Empty with no reason for a missing or empty file;
 * on a refusal, the reason (without the file's name). */
struct KavriFileBytes {
    std::unique_ptr<char, decltype(&free)> bytes{nullptr, &free};
    size_t length = 0;
    std::string refusal;
};

KavriFileBytes KavriReadMemoryFile(const char *fileName) {
    KavriFileBytes file;
    // Not blocking, so that opening a FIFO returns at once; fstat then refuses it.
    const int descriptor = open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno != ENOENT) {
            file.refusal = strerror(errno);
        }
        return file;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        file.refusal = strerror(errno);
    } else if (S_ISDIR(status.st_mode)) {
        file.refusal = strerror(EISDIR);
    } else if (!S_ISREG(status.st_mode)) {
        file.refusal = "not a regular file";
    } else if (status.st_size > 0) {
        const uint64_t size = static_cast<uint64_t>(status.st_size);
        const std::string tooLarge = "file too large for memory (" + KavriSizeText(size) + ")";
        size_t capacity = static_cast<size_t>(size) + 1;
        if (size > KavriMemoryAvailable() / KavriLoadExpansion) {
            file.refusal = tooLarge;
        } else {
            file.bytes.reset(static_cast<char *>(malloc(capacity)));
        }
        while (file.bytes != nullptr) {
            if (file.length + 1 == capacity) {
                // The file grew while it was read.
                char *larger = static_cast<char *>(realloc(file.bytes.get(), capacity * 2));
                if (larger == nullptr) {
                    break;
                }
                file.bytes.release();
                file.bytes.reset(larger);
                capacity *= 2;
            }
            const size_t piece = std::min(KavriReadPiece, capacity - 1 - file.length);
            const ssize_t got = read(descriptor, file.bytes.get() + file.length, piece);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                file.refusal = strerror(errno);
                break;
            }
            if (got == 0) {
                file.bytes.get()[file.length] = '\0';
                break;
            }
            const char *nul = static_cast<const char *>(
                memchr(file.bytes.get() + file.length, '\0', static_cast<size_t>(got)));
            if (nul != nullptr) {
                file.length = static_cast<size_t>(nul - file.bytes.get()) + 1;
                file.bytes.get()[file.length] = '\0';
                break;
            }
            file.length += static_cast<size_t>(got);
        }
        if (file.bytes == nullptr && file.refusal.empty()) {
            file.refusal = tooLarge;
        }
    }
    close(descriptor);
    if (!file.refusal.empty()) {
        file.bytes.reset();
        file.length = 0;
    }
    return file;
}

/* A heap copy of "<file>: <reason>" or "<file>:<line>:<column>: <reason>" into *error. */
void KavriSetError(char **error, const char *fileName, const std::string &separator,
                   const std::string &reason) {
    if (error != nullptr) {
        *error = KavriCopy((fileName + separator + reason).c_str());
    }
}

} // namespace

/* ==== Operations ============================================================================ */

Kavri *KavriCreate(const char *configFileName) {
    Kavri *kavri = KavriNewRecord();
    KavriTrace("KavriCreate() BEGINS --------\n");
    XmlNode *root = KavriLoadRoot(configFileName != nullptr ? configFileName : KavriDefaultFile);
    return KavriFill(kavri, root, 0);
}

Kavri *KavriOpen(const char *configFileName, int options, char **error) {
    const char *fileName = configFileName != nullptr ? configFileName : KavriDefaultFile;
    if (error != nullptr) {
        *error = nullptr;
    }
    KavriTrace("KavriCreate() BEGINS --------\n");
    KavriFileBytes file = KavriReadMemoryFile(fileName);
    if (!file.refusal.empty()) {
        KavriSetError(error, fileName, ": ", file.refusal);
        return nullptr;
    }
    XmlNode *root = nullptr;
    if (file.length > 0) {
        size_t rootBegin = 0, rootEnd = 0;
        const std::string fault =
            KavriMemoryCheck(std::string_view(file.bytes.get(), file.length), &rootBegin, &rootEnd);
        if (!fault.empty()) {
            KavriSetError(error, fileName, ":", fault);
            return nullptr;
        }
        // The root element alone is what the document reader would hand to the parser.
        file.bytes.get()[rootEnd] = '\0';
        root = XmlFromString(file.bytes.get() + rootBegin);
        file.bytes.reset();
    }
    return KavriFill(KavriNewRecord(), root, options);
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
