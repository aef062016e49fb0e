/*
 * kavriLoadCheck.cpp: the check that a memory file's text loads whole. It is read in one pass,
 * before the library's lenient reader sees it, as XML (well-formed, with the reader's own limits
 * on where white space may stand) and as a memory: everything the loader would skip, drop or
 * misread is a fault, so that a memory that passes comes back unchanged at the next save. The
 * first fault is given with its line and column. The pass costs about 35 ms for the 17.1 MB memory
 * of 100,000 sentences (measured), less than the document reader's splitting pass it replaces.
 *
 * Shape of a memory: a root element of any tag holding at most one "name" (text) and one "mem";
 * each child of "mem", of any tag, holds one "value" (text), at most one "occ" (a count) and at
 * most one "replies"; each child of "replies" holds a "value" and a "cooc" (a count) and may hold
 * anything else, which is kept as written, as are attributes inside "replies". Comments and
 * white space may stand between elements, processing instructions only outside "mem" (the save
 * would drop one inside); text and references only inside "name", "value" and the counts. A
 * count is below 2^31, the counts' own limit, so that none is cut short in silence.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kavriPrivate.h"

/* ==== Types ================================================================================= */

namespace {

/* Where an element stands in a memory, which decides what it may hold. */
enum class KavriPlace : uint8_t {
    Root,     /* the root element */
    Name,     /* the root's "name": text */
    Mem,      /* the root's "mem" */
    Sentence, /* a child of "mem" */
    Text,     /* a sentence's or a reply's "value": text */
    Count,    /* a sentence's "occ" or a reply's "cooc": a decimal count */
    Replies,  /* a sentence's "replies" */
    Reply,    /* a child of "replies" */
    Kept,     /* anything else inside a reply, kept as written */
};

/* An element whose end tag is still due. */
struct KavriOpenElement {
    std::string_view name;
    size_t tagOffset;     /* where its start tag begins */
    size_t contentOffset; /* where its content begins */
    KavriPlace place;
    bool inReplies; /* it stands inside a reply list, where attributes are kept */
    /* The children met so far that the place counts. */
    bool hasName = false, hasMem = false, hasValue = false, hasOcc = false, hasReplies = false,
         hasCooc = false;
};

/* A sentence without "occ", for the warnings of a check. */
struct KavriUncounted {
    size_t tagOffset;
    bool hasReplies;
};

/* Byte classes of the scan. */
constexpr uint8_t KavriNameStart = 1; /* may begin a name */
constexpr uint8_t KavriNameByte = 2;  /* may follow in a name */
constexpr uint8_t KavriBlank = 4;     /* XML white space */
constexpr uint8_t KavriTextStop = 8;  /* ends a run of character data: < & ] NUL */

constexpr auto KavriByteClasses = [] {
    struct Table {
        uint8_t of[256] = {};
    } table;
    for (int byte = 0; byte < 256; ++byte) {
        const bool letter = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
        // Bytes from 0x80 on are the parts of non-ASCII characters, which XML names may hold.
        if (letter || byte == '_' || byte == ':' || byte >= 0x80) {
            table.of[byte] |= KavriNameStart | KavriNameByte;
        }
        if ((byte >= '0' && byte <= '9') || byte == '-' || byte == '.') {
            table.of[byte] |= KavriNameByte;
        }
    }
    for (const unsigned char blank : {' ', '\t', '\r', '\n'}) {
        table.of[blank] |= KavriBlank;
    }
    for (const unsigned char stop : {'<', '&', ']', '\0'}) {
        table.of[stop] |= KavriTextStop;
    }
    return table;
}();

/* True when two names are the same: names are short, so a plain walk beats a call of memcmp. */
inline bool KavriSameName(std::string_view one, std::string_view other) {
    if (one.size() != other.size()) {
        return false;
    }
    for (size_t index = 0; index < one.size(); ++index) {
        if (one[index] != other[index]) {
            return false;
        }
    }
    return true;
}

/* True when `name` is `literal`: an equality test that the compiler expands in place. */
template <size_t Size> inline bool KavriNameIs(std::string_view name, const char (&literal)[Size]) {
    return name.size() == Size - 1 && memcmp(name.data(), literal, Size - 1) == 0;
}

inline bool KavriIs(char byte, uint8_t byteClass) {
    return (KavriByteClasses.of[static_cast<unsigned char>(byte)] & byteClass) != 0;
}

/* ==== The scan ============================================================================== */

class KavriMemoryScan {
  public:
    KavriMemoryScan(std::string_view text, KavriCheckProgress *progress,
                    std::vector<KavriUncounted> *uncounted)
        : text_(text), progress_(progress), uncounted_(uncounted) {
        open_.reserve(16);
    }

    /* True when the text is a memory; else fault_ and faultOffset_ say why and where. */
    bool Run();

    size_t rootBegin_ = 0, rootEnd_ = 0;
    size_t faultOffset_ = 0;
    std::string fault_;

  private:
    bool Fail(size_t offset, std::string reason) {
        faultOffset_ = offset;
        fault_ = std::move(reason);
        return false;
    }
    bool AtEnd() const { return at_ >= text_.size(); }
    char Peek(size_t ahead = 0) const {
        return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
    }
    bool StartsWith(std::string_view prefix) const {
        return text_.compare(at_, prefix.size(), prefix) == 0;
    }
    std::string_view Name();
    std::string Tag(std::string_view name) const { return "<" + std::string(name) + ">"; }
    std::string Where() const;
    std::string Unknown() const;
    /* The text from `offset` cut to a short quote for a message. */
    std::string Quote(size_t offset, size_t length) const;

    bool Outside(bool afterRoot);
    bool Content();
    bool CharacterData();
    bool Reference();
    bool StartTag();
    bool Attributes(KavriOpenElement &element);
    bool EndTag();
    bool Comment();
    bool Instruction(bool inRoot);
    bool DocumentType();
    bool Place(KavriOpenElement &element);
    bool Close(const KavriOpenElement &element, size_t endOffset);
    bool Blanks() {
        const size_t from = at_;
        while (!AtEnd() && KavriIs(text_[at_], KavriBlank)) {
            ++at_;
        }
        return at_ > from;
    }

    /* Says that the text up to `offset`, the end of a child of "mem", has passed: at most once
     * every KavriProgressStep bytes, so that the loader's wake-ups stay rare. */
    void Progress(size_t offset) {
        if (progress_ != nullptr && offset - published_ >= KavriProgressStep) {
            published_ = offset;
            progress_->checked.store(offset, std::memory_order_release);
            progress_->checked.notify_all();
        }
    }
    static constexpr size_t KavriProgressStep = 64 * 1024;

    std::string_view text_;
    KavriCheckProgress *progress_;
    std::vector<KavriUncounted> *uncounted_;
    size_t published_ = 0;
    size_t at_ = 0;
    std::vector<KavriOpenElement> open_;
    std::vector<std::string_view> attributeNames_; /* of the tag being read */
    bool hasDocumentType_ = false;
};

std::string KavriMemoryScan::Where() const {
    return open_.empty() ? std::string("the file") : Tag(open_.back().name);
}

std::string KavriMemoryScan::Quote(size_t offset, size_t length) const {
    constexpr size_t shown = 20;
    std::string quoted = "\"" + std::string(text_.substr(offset, std::min(length, shown)));
    return quoted + (length > shown ? "...\"" : "\"");
}

/* The name at the cursor, or empty when none begins there. The NUL after the text ends it. */
std::string_view KavriMemoryScan::Name() {
    const size_t from = at_;
    const char *bytes = text_.data();
    if (!KavriIs(bytes[at_], KavriNameStart)) {
        return {};
    }
    ++at_;
    while (KavriIs(bytes[at_], KavriNameByte)) {
        ++at_;
    }
    return text_.substr(from, at_ - from);
}

bool KavriMemoryScan::Run() {
    if (StartsWith("\xEF\xBB\xBF")) {
        at_ = 3; // a byte order mark
    }
    if (!Outside(false)) {
        return false;
    }
    rootBegin_ = at_;
    if (progress_ != nullptr) {
        progress_->rootBegin = at_;
    }
    if (!StartTag()) {
        return false;
    }
    while (!open_.empty()) {
        if (!Content()) {
            return false;
        }
    }
    rootEnd_ = at_;
    return Outside(true);
}

/* What may stand outside the root: white space, comments, instructions, and before it a
 * declaration and one document type. Before the root, stops at its start tag. */
bool KavriMemoryScan::Outside(bool afterRoot) {
    for (;;) {
        Blanks();
        if (AtEnd()) {
            return afterRoot || Fail(at_, "no root element: not a memory");
        }
        if (StartsWith("<?")) {
            if (!Instruction(false)) {
                return false;
            }
        } else if (StartsWith("<!--")) {
            if (!Comment()) {
                return false;
            }
        } else if (!afterRoot && StartsWith("<!DOCTYPE")) {
            if (!DocumentType()) {
                return false;
            }
        } else if (Peek() == '<' && KavriIs(Peek(1), KavriNameStart)) {
            return !afterRoot || Fail(at_, "a second root element");
        } else if (Peek() == '\0') {
            return Fail(at_, "a NUL byte");
        } else if (Peek() != '<') {
            return Fail(at_,
                        afterRoot ? "text after the root element" : "text before the root element");
        } else {
            return Fail(at_, Peek(1) == '/' ? "an end tag outside the root element" : Unknown());
        }
    }
}

/* One piece of the innermost open element's content. */
bool KavriMemoryScan::Content() {
    const KavriPlace place = open_.back().place;
    if (AtEnd()) {
        return Fail(at_, Tag(open_.back().name) + " is not closed");
    }
    if (Peek() != '<') {
        return CharacterData();
    }
    const bool leaf =
        place == KavriPlace::Name || place == KavriPlace::Text || place == KavriPlace::Count;
    const char next = Peek(1);
    if (next == '/') {
        return EndTag();
    }
    const bool element = KavriIs(next, KavriNameStart);
    if (element && !leaf) {
        return StartTag(); // the common case first
    }
    if (StartsWith("<![CDATA[")) {
        return Fail(at_, Unknown());
    }
    if (leaf && (next == '!' || next == '?' || element)) {
        const char *what = next == '!'   ? "a comment"
                           : next == '?' ? "an instruction"
                                         : "an element";
        return Fail(at_, Tag(open_.back().name) + " holds " + what + ", not only text");
    }
    if (StartsWith("<!--")) {
        return Comment();
    }
    if (next == '?') {
        if (place != KavriPlace::Root) {
            return Fail(at_, "an instruction inside <mem>, which the next save would drop");
        }
        return Instruction(true);
    }
    return Fail(at_, Unknown());
}

/* The reason for a '<' at the cursor that begins nothing the memory may hold. */
std::string KavriMemoryScan::Unknown() const {
    return StartsWith("<![CDATA[") ? "a CDATA section, which kavri does not read"
                                   : "\"<\" that begins no tag";
}

/* A run of text and references; outside the text elements it may only be white space. */
bool KavriMemoryScan::CharacterData() {
    const size_t from = at_;
    const size_t size = text_.size();
    const char *bytes = text_.data();
    while (at_ < size) {
        if (!KavriIs(bytes[at_], KavriTextStop)) {
            ++at_;
        } else if (bytes[at_] == '<') {
            break;
        } else if (bytes[at_] == '&') {
            if (!Reference()) {
                return false;
            }
        } else if (bytes[at_] == ']') {
            if (StartsWith("]]>")) {
                return Fail(at_, "\"]]>\" in text");
            }
            ++at_;
        } else {
            return Fail(at_, "a NUL byte");
        }
    }
    const KavriPlace place = open_.back().place;
    if (place == KavriPlace::Name || place == KavriPlace::Text || place == KavriPlace::Count ||
        place == KavriPlace::Kept || place == KavriPlace::Reply) {
        return true;
    }
    size_t first = from;
    while (first < at_ && KavriIs(bytes[first], KavriBlank)) {
        ++first;
    }
    if (first == at_) {
        return true;
    }
    size_t last = at_;
    while (KavriIs(bytes[last - 1], KavriBlank)) {
        --last;
    }
    return Fail(first,
                "text " + Quote(first, last - first) + " in " + Where() + ", which is not read");
}

/* "&name;", "&#digits;" or "&#xhex;" at the cursor. */
bool KavriMemoryScan::Reference() {
    const size_t from = at_;
    ++at_;
    if (Peek() == '#') {
        ++at_;
        const size_t digitsFrom = at_;
        const bool hex = Peek() == 'x';
        at_ += hex ? 1 : 0;
        const auto isDigit = [hex](char byte) {
            return (byte >= '0' && byte <= '9') ||
                   (hex && ((byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F')));
        };
        const size_t digitsStart = at_;
        while (isDigit(Peek())) {
            ++at_;
        }
        if (at_ == digitsStart || Peek() != ';') {
            return Fail(from, "\"&\" that begins no reference");
        }
        const std::string_view digits = text_.substr(digitsFrom, at_ - digitsFrom);
        ++at_;
        if (KavriReferenceCodePoint(digits) < 0) {
            return Fail(from, Quote(from, at_ - from) + " is not a character XML allows");
        }
        return true;
    }
    const std::string_view name = Name();
    if (name.empty() || Peek() != ';') {
        return Fail(from, "\"&\" that begins no reference");
    }
    ++at_;
    // Other entities could only come from the document type, which the next save does not
    // write: the memory would no longer be well-formed.
    const bool predefined =
        name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
    if (!predefined) {
        return Fail(from, "entity &" + std::string(name) + "; is not one of XML's five");
    }
    return true;
}

/* A start tag at the cursor, which opens an element (or is an empty one). */
bool KavriMemoryScan::StartTag() {
    const size_t from = at_;
    ++at_;
    KavriOpenElement element{Name(), from, 0, KavriPlace::Root, false};
    if (Peek() == '\t' || Peek() == '\n' || Peek() == '\r') {
        return Fail(at_, "white space other than a space after " + Tag(element.name));
    }
    if (!Place(element) || !Attributes(element)) {
        return false;
    }
    if (Peek() == '/') {
        at_ += 2;
        return Close(element, at_);
    }
    ++at_; // the '>'
    element.contentOffset = at_;
    open_.push_back(element);
    return true;
}

/* Decides where the element that begins stands, and whether it may stand there. */
bool KavriMemoryScan::Place(KavriOpenElement &element) {
    if (open_.empty()) {
        element.place = KavriPlace::Root;
        return true;
    }
    KavriOpenElement &parent = open_.back();
    const std::string_view name = element.name;
    element.inReplies = parent.inReplies;
    auto once = [&](bool &seen, KavriPlace place) {
        if (seen) {
            return Fail(element.tagOffset, "a second " + Tag(name) + " in " + Tag(parent.name));
        }
        seen = true;
        element.place = place;
        return true;
    };
    auto notRead = [&] {
        return Fail(element.tagOffset,
                    Tag(name) + " in " + Tag(parent.name) + " is not part of a memory");
    };
    switch (parent.place) {
    case KavriPlace::Root:
        if (KavriNameIs(name, "name")) {
            return once(parent.hasName, KavriPlace::Name);
        }
        if (KavriNameIs(name, "mem")) {
            return once(parent.hasMem, KavriPlace::Mem);
        }
        return notRead();
    case KavriPlace::Mem:
        element.place = KavriPlace::Sentence;
        return true;
    case KavriPlace::Sentence:
        if (KavriNameIs(name, "value")) {
            return once(parent.hasValue, KavriPlace::Text);
        }
        if (KavriNameIs(name, "occ")) {
            return once(parent.hasOcc, KavriPlace::Count);
        }
        if (KavriNameIs(name, "replies")) {
            element.inReplies = true;
            return once(parent.hasReplies, KavriPlace::Replies);
        }
        return notRead();
    case KavriPlace::Replies:
        element.place = KavriPlace::Reply;
        return true;
    case KavriPlace::Reply:
        // The first "value" and "cooc" are the reply's; others are kept as written.
        if (KavriNameIs(name, "value") && !parent.hasValue) {
            parent.hasValue = true;
            element.place = KavriPlace::Text;
        } else if (KavriNameIs(name, "cooc") && !parent.hasCooc) {
            parent.hasCooc = true;
            element.place = KavriPlace::Count;
        } else {
            element.place = KavriPlace::Kept;
        }
        return true;
    default:
        element.place = KavriPlace::Kept;
        return true;
    }
}

/* The attributes of a start tag, up to and not including its closing '>' or "/>". */
bool KavriMemoryScan::Attributes(KavriOpenElement &element) {
    std::vector<std::string_view> &seen = attributeNames_;
    seen.clear();
    for (;;) {
        const bool spaced = Blanks();
        if (AtEnd()) {
            return Fail(at_, "the file ends inside the tag " + Tag(element.name));
        }
        if (Peek() == '>' || (Peek() == '/' && Peek(1) == '>')) {
            return true;
        }
        const size_t nameOffset = at_;
        const std::string_view name = Name();
        if (name.empty() || !spaced) {
            return Fail(at_, "a broken tag " + Tag(element.name));
        }
        if (!element.inReplies) {
            return Fail(nameOffset, Tag(element.name) + " has an attribute " + std::string(name) +
                                        ", which is not kept");
        }
        for (const std::string_view earlier : seen) {
            if (earlier == name) {
                return Fail(nameOffset, "attribute " + std::string(name) + " given twice");
            }
        }
        seen.push_back(name);
        Blanks();
        if (Peek() != '=') {
            return Fail(nameOffset, "attribute " + std::string(name) + " has no value");
        }
        ++at_;
        Blanks();
        if (Peek() != '"') {
            return Fail(at_, "the value of " + std::string(name) + " is not in double quotes");
        }
        const size_t valueOffset = ++at_;
        while (!AtEnd() && Peek() != '"') {
            const char byte = Peek();
            if (byte == '<' || byte == '\0') {
                return Fail(at_, "\"<\" or a NUL byte in the value of " + std::string(name));
            }
            if (byte == '\t' || byte == '\n' || byte == '\r') {
                // XML reads them as spaces, the library keeps them.
                return Fail(at_, "a tab or line end in the value of " + std::string(name));
            }
            if (byte == '&') {
                if (!Reference()) {
                    return false;
                }
            } else {
                ++at_;
            }
        }
        if (AtEnd()) {
            return Fail(valueOffset - 1, "the value of " + std::string(name) + " is not closed");
        }
        const size_t valueLength = at_ - valueOffset;
        ++at_;
        if (element.place == KavriPlace::Reply && KavriNameIs(name, "ur")) {
            const std::string_view value = text_.substr(valueOffset, valueLength);
            if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
                return Fail(valueOffset,
                            "ur holds " + Quote(valueOffset, valueLength) + ", not a number");
            }
        }
    }
}

/* An end tag at the cursor, which closes the innermost open element. */
bool KavriMemoryScan::EndTag() {
    const size_t from = at_;
    at_ += 2;
    const std::string_view name = Name();
    const KavriOpenElement element = open_.back();
    if (!KavriSameName(name, element.name)) {
        for (const KavriOpenElement &outer : open_) {
            if (!name.empty() && outer.name == name) {
                return Fail(from, Tag(element.name) + " is not closed");
            }
        }
        return Fail(from, "</" + std::string(name) + "> where </" + std::string(element.name) +
                              "> is expected");
    }
    if (Peek() != '>') {
        // The library's reader takes no white space before the end tag's '>'.
        return Fail(at_, "white space or text inside the end tag </" + std::string(name) + ">");
    }
    ++at_;
    open_.pop_back();
    return Close(element, from);
}

/* The checks made once an element is complete: what it must hold. */
bool KavriMemoryScan::Close(const KavriOpenElement &element, size_t endOffset) {
    switch (element.place) {
    case KavriPlace::Sentence:
        if (!element.hasValue) {
            return Fail(element.tagOffset, Tag(element.name) + " has no <value>");
        }
        if (!element.hasOcc && uncounted_ != nullptr) {
            uncounted_->push_back({element.tagOffset, element.hasReplies});
        }
        Progress(at_); // past its end tag
        return true;
    case KavriPlace::Reply:
        if (!element.hasValue || !element.hasCooc) {
            return Fail(element.tagOffset,
                        Tag(element.name) + " has no " + (element.hasValue ? "<cooc>" : "<value>"));
        }
        return true;
    case KavriPlace::Count: {
        // An empty element ("<occ/>") has no content: its count is the empty text.
        const size_t from = element.contentOffset != 0 ? element.contentOffset : element.tagOffset;
        const size_t length = element.contentOffset != 0 ? endOffset - from : 0;
        const std::string_view count = text_.substr(from, length);
        const size_t first = count.find_first_not_of(" \t\r\n");
        const size_t last = count.find_last_not_of(" \t\r\n");
        const bool digits = first != std::string_view::npos &&
                            count.substr(first, last - first + 1).find_first_not_of("0123456789") ==
                                std::string_view::npos;
        if (!digits) {
            return Fail(from,
                        Tag(element.name) + " holds " + Quote(from, length) + ", not a number");
        }
        std::string_view number = count.substr(first, last - first + 1);
        number.remove_prefix(std::min(number.find_first_not_of('0'), number.size() - 1));
        constexpr std::string_view largest = "2147483647";
        if (number.size() > largest.size() ||
            (number.size() == largest.size() && number > largest)) {
            return Fail(from + first, Tag(element.name) + " holds " +
                                          Quote(from + first, last - first + 1) +
                                          ", more than a count holds (2147483647)");
        }
        return true;
    }
    default:
        return true;
    }
}

/* "<!--" ... "-->", without "--" inside. */
bool KavriMemoryScan::Comment() {
    const size_t from = at_;
    at_ += 4;
    const size_t end = text_.find("--", at_);
    if (end == std::string_view::npos) {
        return Fail(from, "a comment that is not closed");
    }
    if (end + 2 >= text_.size() || text_[end + 2] != '>') {
        return Fail(end, "\"--\" inside a comment");
    }
    if (text_.substr(at_, end - at_).find('\0') != std::string_view::npos) {
        return Fail(at_ + text_.substr(at_, end - at_).find('\0'), "a NUL byte");
    }
    at_ = end + 3;
    return true;
}

/* "<?target data?>"; the declaration "<?xml ...?>" only at the very start. */
bool KavriMemoryScan::Instruction(bool inRoot) {
    const size_t from = at_;
    at_ += 2;
    const std::string_view target = Name();
    if (target.empty()) {
        return Fail(at_, "an instruction without a target");
    }
    const bool declaration = target.size() == 3 && (target[0] | 0x20) == 'x' &&
                             (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l';
    const bool atStart = from == 0 || (from == 3 && text_.substr(0, 3) == "\xEF\xBB\xBF");
    if (declaration && !atStart) {
        return Fail(from, "an XML declaration not at the start of the file");
    }
    if (!StartsWith("?>")) {
        // Inside the root the library's reader takes only a space after the target.
        const char byte = Peek();
        if (!(byte == ' ' || (!inRoot && KavriIs(byte, KavriBlank)))) {
            return Fail(at_, "an instruction whose target is not followed by a space");
        }
    }
    const size_t end = text_.find("?>", at_);
    if (end == std::string_view::npos) {
        return Fail(from, "an instruction that is not closed");
    }
    if (text_.substr(at_, end - at_).find('\0') != std::string_view::npos) {
        return Fail(at_ + text_.substr(at_, end - at_).find('\0'), "a NUL byte");
    }
    at_ = end + 2;
    return true;
}

/* "<!DOCTYPE name ...>" with an internal subset in brackets, whose declarations are skipped. */
bool KavriMemoryScan::DocumentType() {
    const size_t from = at_;
    if (hasDocumentType_) {
        return Fail(from, "a second document type");
    }
    hasDocumentType_ = true;
    at_ += 9;
    if (!Blanks() || Name().empty()) {
        return Fail(at_, "a document type without a name");
    }
    bool subset = false;
    while (!AtEnd()) {
        const char byte = Peek();
        if (byte == '"' || byte == '\'') {
            const size_t end = text_.find(byte, at_ + 1);
            if (end == std::string_view::npos) {
                break;
            }
            at_ = end + 1;
        } else if (subset && StartsWith("<!--")) {
            if (!Comment()) {
                return false;
            }
        } else if (byte == '[' && !subset) {
            subset = true;
            ++at_;
        } else if (byte == ']' && subset) {
            subset = false;
            ++at_;
        } else if (byte == '>' && !subset) {
            ++at_;
            return true;
        } else if (byte == '\0') {
            return Fail(at_, "a NUL byte");
        } else {
            ++at_;
        }
    }
    return Fail(from, "a document type that is not closed");
}

} // namespace

/* ==== Operations ============================================================================ */

namespace {

/* "line:column: " of each offset of `offsets` (in increasing order) in `text`, in one pass:
 * lines and columns count from 1, a column counts bytes, a tab as one. */
std::vector<std::string> KavriPositions(std::string_view text, const std::vector<size_t> &offsets) {
    std::vector<std::string> positions;
    size_t line = 1, lineStart = 0, scanned = 0;
    for (const size_t offset : offsets) {
        for (; scanned < offset; ++scanned) {
            if (text[scanned] == '\n') {
                ++line;
                lineStart = scanned + 1;
            }
        }
        char position[48];
        snprintf(position, sizeof position, "%zu:%zu: ", line, offset - lineStart + 1);
        positions.emplace_back(position);
    }
    return positions;
}

} // namespace

std::string KavriMemoryCheck(std::string_view text, size_t *rootBegin, size_t *rootEnd,
                             KavriCheckProgress *progress, std::vector<std::string> *warnings) {
    std::vector<KavriUncounted> uncounted;
    KavriMemoryScan scan(text, progress, warnings != nullptr ? &uncounted : nullptr);
    if (scan.Run()) {
        *rootBegin = scan.rootBegin_;
        *rootEnd = scan.rootEnd_;
        if (warnings != nullptr) {
            std::vector<size_t> offsets;
            for (const KavriUncounted &sentence : uncounted) {
                offsets.push_back(sentence.tagOffset);
            }
            const std::vector<std::string> positions = KavriPositions(text, offsets);
            for (size_t index = 0; index < uncounted.size(); ++index) {
                warnings->push_back(positions[index] +
                                    (uncounted[index].hasReplies
                                         ? "a sentence without <occ>: kept with its replies, "
                                           "counted 0"
                                         : "a sentence without <occ> or replies: kavri drops it "
                                           "at its next save"));
            }
        }
        return {};
    }
    return KavriPositions(text, {scan.faultOffset_}).front() + scan.fault_;
}
