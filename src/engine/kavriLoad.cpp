/*
 * kavriLoad.cpp: the memory record's making and release, and the reading of the memory file
 * into it: each "sentence" of the root's "mem" gives a count and a reply list, and the loaded
 * strings and lists are taken over rather than copied.
 *
 * Two readings: KavriOpen, which the programs use, reads the file whole or refuses it with the
 * place and the reason of the first fault (kavriLoadCheck.cpp decides), so that nothing a person
 * wrote is dropped by the next save; KavriCreate keeps the lenient reading of the document reader,
 * which takes the file's first element as the root and skips what it cannot use.
 *
 * KavriOpen never holds the file's tree whole: it reads the root a sentence at a time and releases
 * each sentence once it is in the tables. On a large file the check runs on a thread of its own
 * and the loader follows it, reading only what the check has passed; the pages of the text read
 * already go back to the system once the check has passed the whole of it.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "Except.h"
#include "SeltoKernel.h"
#include "kavriPrivate.h"

/* ==== Types ================================================================================= */

namespace {

/* The record KavriKillAtExit leaves to the system, kept reachable for leak checkers. */
Kavri *KavriKeptUntilExit = nullptr;

/* Memory pages of their own (an anonymous mapping) rather than heap: the loader gives the pages
 * of the file's text that it has read back to the system while it goes on, so that the text and
 * the memory made of it are not held whole at the same time. */
class KavriPages {
  public:
    KavriPages() = default;
    KavriPages(const KavriPages &) = delete;
    KavriPages &operator=(const KavriPages &) = delete;
    ~KavriPages() { Reset(); }

    char *get() const { return data_; }
    bool empty() const { return data_ == nullptr; }
    /* Makes the pages `size` bytes long, keeping the bytes up to the smaller size; false (the
     * pages unchanged) when the system refuses. */
    bool Resize(size_t size) {
        void *larger =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (larger == MAP_FAILED) {
            return false;
        }
        if (data_ != nullptr) {
            memcpy(larger, data_, std::min(size, size_));
        }
        Reset();
        data_ = static_cast<char *>(larger);
        size_ = size;
        return true;
    }
    void Reset() {
        if (data_ != nullptr) {
            munmap(data_, size_);
        }
        data_ = nullptr;
        size_ = 0;
        released_ = 0;
    }
    /* Gives back the whole pages before `position`, a point inside the pages, but the last one
     * before it, once they make a step worth a system call. Those bytes read as zeros after. */
    void ReleaseBefore(const char *position) {
        static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t offset = static_cast<size_t>(position - data_);
        const size_t end = offset / page * page;
        if (end < released_ + KavriReleaseStep + page) {
            return;
        }
        madvise(data_ + released_, end - page - released_, MADV_DONTNEED); // a hint, may fail
        released_ = end - page;
    }

  private:
    /* 8 MiB: 21 system calls for a 170 MB memory file. */
    static constexpr size_t KavriReleaseStep = size_t{8} << 20;
    char *data_ = nullptr;
    size_t size_ = 0;
    size_t released_ = 0; /* the pages before it were given back */
};

/* The loader's side of a check that runs beside it (KavriCheckProgress): the loader reads a node
 * of the text only once the check has passed it, so that the lenient reader never meets a fault
 * the check would refuse the file for. */
class KavriCheckGate {
  public:
    KavriCheckGate(KavriCheckProgress &progress, const char *text)
        : progress_(progress), text_(text) {}

    /* Waits until the check has passed the text from `cursor` (null: the end) up to the end of
     * the next child of "mem", or has ended. False when it ended with a fault. */
    bool Reach(const char *cursor) {
        const size_t offset = cursor != nullptr ? static_cast<size_t>(cursor - text_) : SIZE_MAX;
        for (;;) {
            const size_t checked = progress_.checked.load(std::memory_order_acquire);
            if (checked == SIZE_MAX) {
                return Passed();
            }
            if (offset != SIZE_MAX && checked > offset) {
                return true;
            }
            progress_.checked.wait(checked, std::memory_order_acquire);
        }
    }
    /* True once the whole text has passed. */
    bool Passed() const { return progress_.outcome.load(std::memory_order_acquire) > 0; }
    /* Where the root begins: valid once Reach has returned true. */
    const char *Root() const { return text_ + progress_.rootBegin; }

  private:
    KavriCheckProgress &progress_;
    const char *text_;
};

/* Room for node records made ahead of the loader, a stretch of the text at a time, as many as
 * the text read so far took for as much text: the pages of the records are then filled in by
 * other threads while the loader reads, instead of a fault at a time on its own (loading and
 * saving the memory of 1,000,000 lines: 1.15 s against 1.20 s, medians of 15 interleaved runs;
 * the kernel does much of that work under locks that the threads share). */
class KavriRecordRoom {
  public:
    KavriRecordRoom(const char *text, size_t length, int threads)
        : text_(text), stretch_(std::max(length / KavriRoomStretches, KavriRoomLeastStretch)),
          next_(stretch_), threads_(length >= KavriRoomLeastText ? threads : 1),
          first_(XmlNumberOfNodes) {}

    /* The loader has read the text up to `cursor`. */
    void Follow(const char *cursor) {
        const size_t offset = static_cast<size_t>(cursor - text_);
        if (threads_ <= 1 || offset < next_) {
            return;
        }
        // Two stretches ahead: the room of the next one is filled in while this one is read.
        const double perByte = static_cast<double>(XmlNumberOfNodes - first_) / offset;
        XmlNodeReserve(static_cast<size_t>(perByte * 2 * stretch_),
                       std::min(threads_, KavriRoomMostFillers));
        next_ = offset + stretch_;
    }

  private:
    /* A sixteenth of the text: the room left over at the end is at most that of two stretches. */
    static constexpr size_t KavriRoomStretches = 16;
    static constexpr size_t KavriRoomLeastStretch = size_t{1} << 20;
    /* Below it the loader makes no room: a few blocks of records, whose room made ahead would
     * only add to the peak (4 MB for a memory of 1.7 MB, at the same speed). */
    static constexpr size_t KavriRoomLeastText = size_t{16} << 20;
    /* Eight threads fill pages in no faster than four here: 600 MB in 0.12 to 0.135 s against
     * 0.13 s, and 0.29 s on one (measured). */
    static constexpr int KavriRoomMostFillers = 4;
    const char *text_;
    size_t stretch_;
    size_t next_; /* the offset at which the next room is made */
    int threads_;
    int first_; /* XmlNumberOfNodes when the loading began */
};

} // namespace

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

/* The options of KavriOpen, with a bit of the loader's own beyond them: the rules of the whole
 * reading, which keeps what the lenient one drops and the save would then lose (an empty name,
 * an uncounted sentence's replies). */
constexpr int KavriLoadWhole = 1 << 16;

/* Takes the name of the "name" element `nameNode` (null when the memory has none) into the
 * record; `options` as KavriLoadSentence's. */
void KavriLoadName(Kavri *kavri, XmlNode *nameNode, int options) {
    const bool hasNameText = nameNode != nullptr && nameNode->firstChild != nullptr &&
                             nameNode->firstChild->nodeType == XmlKindText;
    if (hasNameText) {
        kavri->name = KavriCopy(XmlLeafText(nameNode));
        KavriTrace("name:%s\n", kavri->name);
    } else if ((options & KavriLoadWhole) != 0 && nameNode != nullptr &&
               nameNode->firstChild == nullptr) {
        // "<name></name>" is the empty name, which the save writes back as it was.
        kavri->name = KavriCopy("");
        KavriTrace("name:\n");
    } else {
        // The lenient reading gives a "name" element without text the default name.
        kavri->name = KavriCopy(KavriDefaultName);
        KavriTrace("*No name*\nDefault name: %s\n", kavri->name);
    }
}

/* Takes one child of "mem" into the tables: its count and its reply list, which is removed from
 * `sentence` (the caller still releases the rest); `options` as KavriOpen's, KavriLoadWhole
 * for its reading. */
void KavriLoadSentence(Kavri *kavri, XmlNode *sentence, int options) {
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
        return;
    }
    XmlNode *valueText = valueNode->firstChild;
    const char *text = valueText != nullptr ? valueText->value : "";
    int count = 0;
    if (occNode != nullptr && XmlIsLeaf(occNode) != nullptr) {
        count = KavriParseCount(XmlLeafText(occNode));
    }
    // In the whole reading a sentence with a reply list is data even uncounted: it is kept, so
    // that the save, which writes the sentences of the occurrence table, keeps its replies.
    const bool replied = repliesNode != nullptr && (options & KavriLoadWhole) != 0;
    if (count != 0 || replied || (options & KavriOpenKeepUncounted) != 0) {
        KavriPutCount(kavri->tabSentenceOcc, text, valueText, count);
    }
    if (repliesNode != nullptr) {
        // The list is taken out of the loaded sentence whole rather than copied.
        XmlNode *replies = XmlRemoveChild(repliesNode);
        KavriRepliesTidy(replies);
        KavriStoredRepliesPut(kavri, text, replies);
    }
}

/* Fills the record from the loaded tree `root`; `options` as KavriOpen's. */
void KavriLoadTree(Kavri *kavri, XmlNode *root, int options) {
    KavriLoadName(kavri, XmlGetFirstChildByTagName(root, "name"), options);
    XmlNode *mem = XmlGetFirstChildByTagName(root, "mem");
    if (mem == nullptr) {
        return;
    }
    mem->nextNode = mem->firstChild;
    while (XmlNode *sentence = XmlNextNode(mem)) {
        KavriLoadSentence(kavri, sentence, options);
    }
}

/* `unit`, just read, made whole: a begin element with all its content read. Null (`unit`
 * released) when the element is not closed, which a checked text never holds. */
XmlNode *KavriWhole(XmlParser *parser, XmlNode *unit) {
    if (unit != nullptr && unit->nodeType == XmlKindBeginElement &&
        XmlParserGetElementContent(parser, unit) == nullptr) {
        XmlFree(unit);
        return nullptr;
    }
    return unit;
}

bool KavriIsNamed(const XmlNode *node, std::string_view name) {
    return node->name != nullptr && node->name == name;
}

/* Fills the record from the memory file's text behind `gate`, reading its root a node at a time:
 * each sentence is taken into the tables and released before the next one is read, so the
 * file's tree is never built whole and the node records of one sentence serve the next (for a
 * memory of 1,000,000 lines, 3.5 million records less at the peak of loading). The pages of
 * `pages` read already are given back once the whole text has passed the check (which may still
 * quote them in its report until then), and `room` makes room for node records ahead of the
 * reader. False when the check refuses the text, or when the reader stops before the root's end,
 * which a text that passed never makes it do. */
bool KavriLoadStream(Kavri *kavri, KavriCheckGate &gate, int options, KavriPages &pages,
                     KavriRecordRoom &room) {
    const std::unique_ptr<XmlParser, decltype(&XmlParserFree)> parser(XmlParserCreate(),
                                                                      &XmlParserFree);
    if (parser == nullptr || !gate.Reach(pages.get())) {
        return false;
    }
    XmlParserInit(parser.get(), gate.Root());
    // The next node, once the check has passed it: null at the end or on a refusal.
    const auto next = [&]() -> XmlNode * {
        return gate.Reach(XmlParserCursor(parser.get())) ? XmlParserGetXmlUnit(parser.get())
                                                         : nullptr;
    };
    XmlNode *root = next();
    if (root == nullptr) {
        return false;
    }
    const bool hasContent = root->nodeType == XmlKindBeginElement;
    XmlFree(root);
    XmlNode *nameNode = nullptr;
    bool memRead = false;
    bool whole = !hasContent;
    while (hasContent) {
        XmlNode *unit = next();
        if (unit == nullptr || unit->nodeType == XmlKindEndElement) {
            whole = unit != nullptr; // the root's end tag: the check pairs every tag
            XmlFree(unit);
            break;
        }
        if (!memRead && unit->nodeType == XmlKindBeginElement && KavriIsNamed(unit, "mem")) {
            // The content of the first "mem", a sentence at a time.
            memRead = true;
            XmlFree(unit);
            for (;;) {
                XmlNode *sentence = KavriWhole(parser.get(), next());
                if (sentence == nullptr || sentence->nodeType == XmlKindEndElement) {
                    whole = sentence != nullptr;
                    XmlFree(sentence);
                    break;
                }
                KavriLoadSentence(kavri, sentence, options);
                XmlFree(sentence);
                const char *cursor = XmlParserCursor(parser.get());
                if (cursor != nullptr) {
                    room.Follow(cursor);
                    if (gate.Passed()) {
                        pages.ReleaseBefore(cursor);
                    }
                }
            }
            if (!whole) {
                break;
            }
            continue;
        }
        unit = KavriWhole(parser.get(), unit);
        if (unit == nullptr) {
            break;
        }
        if (nameNode == nullptr && KavriIsNamed(unit, "name")) {
            nameNode = unit; // the first "name", as the tree reading takes it
            continue;
        }
        memRead = memRead || KavriIsNamed(unit, "mem"); // an empty "<mem/>"
        XmlFree(unit);
    }
    if (whole) {
        // Loading the sentences traces nothing, so the name's trace still comes first.
        KavriLoadName(kavri, nameNode, options);
    }
    XmlFree(nameNode);
    return whole;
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

/* The loaded memory takes at most this many times the file's size at its peak: 88 MiB for the
 * 17.1 MB memory of 100,000 sentences (5.4 times), 784 MiB for the 170.7 MB one of 1,000,000
 * (4.8 times), measured with /usr/bin/time. */
constexpr uint64_t KavriLoadExpansion = 6;
/* From this size on the check runs on a thread of its own beside the loading: the check takes
 * about 1.5 ms a megabyte (0.25 s for the 170.7 MB memory of 1,000,000 lines), a thread's start
 * and join 40 to 80 us (measured). */
constexpr size_t KavriCheckAsideBytes = size_t{1} << 20;
/* The file is read in pieces of this size, each searched for a NUL byte, which ends the reading
 * (the check refuses it): a file of zeros is refused after its first piece. */
constexpr size_t KavriReadPiece = size_t{1} << 20;
/* A large file is read by threads of at least this many bytes each: a thread's start and join
 * cost 40 to 80 us, reading a megabyte into fresh pages about 0.8 ms (measured). */
constexpr uint64_t KavriReadBytesPerThread = uint64_t{1} << 20;

/* The loading uses at most this many threads besides the check's. */
constexpr int KavriLoadMostThreads = 8;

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
    KavriPages bytes;
    size_t length = 0;
    std::string refusal;
};

/* Reads the first `size` bytes of `descriptor` into `bytes` with several threads at once, each
 * a range of its own: most of a large read is the faulting in of fresh pages, which the kernel
 * does in parallel (0.14 s -> 0.035 s for the 170.7 MB memory of 1,000,000 lines, measured).
 * Each thread also looks for a NUL byte in what it has just read; *nul is the first one, or null.
 * Leaves the descriptor's offset alone. Returns 0 when every byte was read; ENODATA when the
 * file was shorter than `size` (it shrank since its size was taken); otherwise the errno of a
 * failed read. */
int KavriReadInParallel(int descriptor, char *bytes, size_t size, int threads, const char **nul) {
    threads = std::min(threads, KavriLoadMostThreads);
    std::array<int, KavriLoadMostThreads> outcomes{};
    std::array<const char *, KavriLoadMostThreads> nuls{};
    const auto bound = [size, threads](int range) {
        return range == threads ? size : size / static_cast<size_t>(threads) * range;
    };
    const auto readRange = [&](int range) {
        const size_t index = static_cast<size_t>(range);
        for (size_t at = bound(range), end = bound(range + 1); at < end;) {
            const ssize_t got = pread(descriptor, bytes + at, std::min(KavriReadPiece, end - at),
                                      static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                outcomes[index] = got < 0 ? errno : ENODATA;
                return;
            }
            if (nuls[index] == nullptr) {
                nuls[index] =
                    static_cast<const char *>(memchr(bytes + at, '\0', static_cast<size_t>(got)));
            }
            at += static_cast<size_t>(got);
        }
    };
    {
        std::array<std::jthread, KavriLoadMostThreads> helpers;
        int readHere = threads; // ranges no thread could be started for are read by the caller
        try {
            for (int range = 1; range < threads; ++range) {
                readHere = range;
                helpers[static_cast<size_t>(range)] = std::jthread(readRange, range);
                readHere = threads;
            }
        } catch (const std::system_error &) {
        }
        readRange(0);
        for (int range = readHere; range < threads; ++range) {
            readRange(range);
        }
    }
    // The ranges lie in order: the first one that holds a NUL holds the file's first.
    *nul = nullptr;
    for (const char *found : nuls) {
        if (found != nullptr) {
            *nul = found;
            break;
        }
    }
    for (const int outcome : outcomes) {
        if (outcome != 0) {
            return outcome;
        }
    }
    return 0;
}

/* Fills `file` (empty) with the bytes of the memory file `fileName`. */
void KavriReadMemoryFile(const char *fileName, KavriFileBytes &file) {
    // Not blocking, so that opening a FIFO returns at once; fstat then refuses it.
    const int descriptor = open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno != ENOENT) {
            file.refusal = strerror(errno);
        }
        return;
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
        // Room for the NUL after the text and one byte more, so that the read which finds the
        // end of a file that did not grow has room to ask for a byte: without it, the pages
        // would be doubled (and the text copied) just to learn that nothing follows.
        size_t capacity = static_cast<size_t>(size) + 2;
        if (size > KavriMemoryAvailable() / KavriLoadExpansion || !file.bytes.Resize(capacity)) {
            file.refusal = tooLarge;
        }
        bool ended = false;
        // The text ends with the NUL byte at `nul`, included.
        const auto endAt = [&file, &ended](const char *nul) {
            file.length = static_cast<size_t>(nul - file.bytes.get()) + 1;
            file.bytes.get()[file.length] = '\0';
            ended = true;
        };
        const int threads = static_cast<int>(
            std::min(static_cast<uint64_t>(KavriThreadsAtMost(KavriLoadMostThreads)),
                     size / KavriReadBytesPerThread));
        if (file.refusal.empty() && threads > 1) {
            // The bulk at once, then the loop below reads what the file may have grown by. A
            // file that shrank meanwhile is read again from its start, one piece at a time.
            const char *nul = nullptr;
            const int outcome = KavriReadInParallel(descriptor, file.bytes.get(),
                                                    static_cast<size_t>(size), threads, &nul);
            if (outcome != 0 && outcome != ENODATA) {
                file.refusal = strerror(outcome);
            } else if (outcome == 0 && nul != nullptr) {
                endAt(nul);
            } else if (outcome == 0 && lseek(descriptor, static_cast<off_t>(size), SEEK_SET) >= 0) {
                file.length = static_cast<size_t>(size);
            }
        }
        while (file.refusal.empty() && !ended) {
            char *bytes = file.bytes.get();
            if (file.length + 1 == capacity) {
                // The file grew while it was read.
                if (!file.bytes.Resize(capacity * 2)) {
                    file.refusal = tooLarge;
                    break;
                }
                capacity *= 2;
                continue;
            }
            const size_t piece = std::min(KavriReadPiece, capacity - 1 - file.length);
            const ssize_t got = read(descriptor, bytes + file.length, piece);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                file.refusal = strerror(errno);
                break;
            }
            if (got == 0) {
                bytes[file.length] = '\0';
                break;
            }
            if (const char *nul = static_cast<const char *>(
                    memchr(bytes + file.length, '\0', static_cast<size_t>(got)))) {
                endAt(nul);
                break;
            }
            file.length += static_cast<size_t>(got);
        }
    }
    close(descriptor);
    if (!file.refusal.empty()) {
        file.bytes.Reset();
        file.length = 0;
    }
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
    KavriFileBytes file;
    KavriReadMemoryFile(fileName, file);
    if (!file.refusal.empty()) {
        KavriSetError(error, fileName, ": ", file.refusal);
        return nullptr;
    }
    if (file.length == 0) {
        return KavriFill(KavriNewRecord(), nullptr, options);
    }
    // The check runs beside the loading on a large memory: the loader follows it through the
    // text and stops where it refuses the file.
    const std::string_view text(file.bytes.get(), file.length);
    KavriCheckProgress progress;
    std::string fault;
    bool checkedWhole = false;
    std::vector<std::string> warnings;
    const bool warn = (options & KavriOpenWarnUncounted) != 0;
    const auto check = [&] {
        size_t rootBegin = 0, rootEnd = 0;
        try {
            fault =
                KavriMemoryCheck(text, &rootBegin, &rootEnd, &progress, warn ? &warnings : nullptr);
            checkedWhole = true;
        } catch (const std::bad_alloc &) {
            fault.clear(); // reported below as a file too large for memory
        }
        progress.Finish(checkedWhole && fault.empty());
    };
    std::jthread checker; // joined on every way out
    if (file.length >= KavriCheckAsideBytes && KavriThreadCap() > 1) {
        try {
            checker = std::jthread(check);
        } catch (const std::system_error &) {
            // No thread to be had: the check runs first, on this one.
        }
    }
    if (!checker.joinable()) {
        check();
    }
    Kavri *kavri = KavriNewRecord();
    KavriCheckGate gate(progress, file.bytes.get());
    KavriRecordRoom room(file.bytes.get(), file.length,
                         checker.joinable() ? KavriThreadsAtMost(KavriLoadMostThreads) : 1);
    const bool loaded = KavriLoadStream(kavri, gate, options | KavriLoadWhole, file.bytes, room);
    if (checker.joinable()) {
        checker.join();
    }
    if (!checkedWhole || !fault.empty() || !loaded) {
        KavriRelease(kavri);
        if (!checkedWhole) {
            KavriSetError(error, fileName, ": ",
                          "file too large for memory (" + KavriSizeText(file.length) + ")");
        } else if (!fault.empty()) {
            KavriSetError(error, fileName, ":", fault);
        } else {
            KavriSetError(error, fileName, ": ",
                          "the XML reader stopped before the end of the memory");
        }
        return nullptr;
    }
    for (std::string &warning : warnings) {
        fprintf(stderr, "%s: %s:%s\n", KavriProgramName(), fileName,
                warning.insert(warning.find(": ") + 2, "warning: ").c_str());
    }
    KavriTrace("KavriCreate() ENDS ----------\n");
    return kavri;
}

void KavriKill(Kavri *toKill) {
    KavriTrace("KavriKill() BEGINS --------\n");
    KavriRelease(toKill);
    KavriTrace("KavriKill() ENDS -----------\n");
}

void KavriKillAtExit(Kavri *toKill) {
    if (SeltoAddressSanitized) {
        KavriKill(toKill);
        return;
    }
    KavriTrace("KavriKill() BEGINS --------\n");
    KavriKeptUntilExit = toKill;
    KavriTrace("KavriKill() ENDS -----------\n");
}

int KavriGetNumberOfSentences(Kavri *kavri) {
    KavriAssert(kavri != nullptr && kavri->tabSentenceOcc != nullptr);
    const StrSearchTable *occurrences = kavri->tabSentenceOcc;
    int counted = 0;
    for (int index = 0; index < occurrences->numberOfElements; ++index) {
        counted += KavriSlotToCount(occurrences->table[index].value) > 0 ? 1 : 0;
    }
    return counted;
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
