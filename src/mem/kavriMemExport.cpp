/*
 * kavriMemExport.cpp: kavri-mem's export and import, and the JSON text that every command that
 * prints data writes. The text holds everything a memory holds (the name, each sentence with its
 * count, each reply with its count and "ur", empty reply lists too), so that import gives back
 * the same memory byte for byte. A text is written as the person named in the text would type
 * it when typing it gives its stored form back, and in its stored form otherwise.
 *
 *     JSON Lines: {"name": N, "person": P}, then one {"sentence": S, "count": C, "replies":
 *                 [{"reply": R, "count": K, "ur": U}, ...]} per sentence ("replies" absent: no
 *                 list; "ur" absent: no attribute; "stored" in place of "sentence" or "reply":
 *                 the text in stored form; "_bytes" added to a text's key: its bytes in base64,
 *                 for a text that is not UTF-8). A reply's count or "ur" whose text is not plain
 *                 decimal ("007") is a string holding that text.
 *     TSV:        "name\tN", "person\tP", "sentence\tS\tC" (with "\tL", the number of replies
 *                 that follow, when the sentence has a list) and "reply\tR\tK\tU" (U empty: no
 *                 "ur"); "stored-sentence" and "stored-reply" for texts in stored form; tab, line
 *                 feed, carriage return and backslash written \t, \n, \r and \\.
 *
 * Import writes only a memory that loads: each field is held to the rules of the memory file's
 * check (KavriMemoryCheck), run on the field in its place in a small memory, and each sentence
 * once complete is checked again as the save will write it. A refusal names the line.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdio_ext.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavriMem.h"

using KavriMemJson = nlohmann::ordered_json;

/* ==== Private helpers ======================================================================= */

namespace {

constexpr char KavriMemBase64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* The value of each base64 digit, 64 for the other bytes. */
constexpr auto KavriMemBase64Values = [] {
    struct Table {
        unsigned char of[256] = {};
    } table;
    for (unsigned char &value : table.of) {
        value = 64;
    }
    for (unsigned char digit = 0; digit < 64; ++digit) {
        table.of[static_cast<unsigned char>(KavriMemBase64Digits[digit])] = digit;
    }
    return table;
}();

std::string KavriMemBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t at = 0; at < bytes.size(); at += 3) {
        const size_t left = bytes.size() - at;
        unsigned group = static_cast<unsigned char>(bytes[at]) << 16;
        group |= left > 1 ? static_cast<unsigned char>(bytes[at + 1]) << 8 : 0u;
        group |= left > 2 ? static_cast<unsigned char>(bytes[at + 2]) : 0u;
        out.push_back(KavriMemBase64Digits[(group >> 18) & 63]);
        out.push_back(KavriMemBase64Digits[(group >> 12) & 63]);
        out.push_back(left > 1 ? KavriMemBase64Digits[(group >> 6) & 63] : '=');
        out.push_back(left > 2 ? KavriMemBase64Digits[group & 63] : '=');
    }
    return out;
}

/* The bytes of the base64 text `text` (padded, no line breaks); false when it is not one. */
bool KavriMemFromBase64(std::string_view text, std::string &bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) {
        return false;
    }
    for (size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        const int padding = !last ? 0 : text[at + 3] != '=' ? 0 : text[at + 2] != '=' ? 1 : 2;
        unsigned group = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned value =
                i >= 4 - padding
                    ? 0
                    : KavriMemBase64Values.of[static_cast<unsigned char>(text[at + i])];
            if (value == 64) {
                return false;
            }
            group = group << 6 | value;
        }
        // Padding is honest only when the bits it stands for are zero.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            return false;
        }
        bytes.push_back(static_cast<char>(group >> 16));
        if (padding < 2) {
            bytes.push_back(static_cast<char>(group >> 8));
        }
        if (padding < 1) {
            bytes.push_back(static_cast<char>(group));
        }
    }
    return true;
}

/* A count or "ur" text: a JSON number when it is plain decimal, else a string holding it. */
void KavriMemJsonCount(KavriMemJson &object, const char *key, const char *text) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(text, &end, 10);
    if (*text >= '0' && *text <= '9' && *end == '\0' && errno == 0 &&
        std::to_string(value) == text) {
        object[key] = value;
    } else {
        object[key] = text;
    }
}

/* A text of the memory as typed by the person when typing it gives the stored form back. */
struct KavriMemForm {
    bool typed;
    std::string text;
};

KavriMemForm KavriMemFormOf(Kavri *kavri, const KavriMemOptions &options, const char *stored) {
    std::string typed = KavriMemTyped(kavri, options, stored);
    if (KavriMemStored(kavri, options, typed.c_str()) == stored) {
        return {true, std::move(typed)};
    }
    return {false, stored};
}

std::string KavriMemTsvField(std::string_view text) {
    std::string field;
    for (const char byte : text) {
        switch (byte) {
        case '\t':
            field += "\\t";
            break;
        case '\n':
            field += "\\n";
            break;
        case '\r':
            field += "\\r";
            break;
        case '\\':
            field += "\\\\";
            break;
        default:
            field.push_back(byte);
        }
    }
    return field;
}

bool KavriMemWrite(FILE *out, const std::string &text) {
    return fwrite(text.data(), 1, text.size(), out) == text.size();
}

/* The elements of a reply list, which is all a memory's reply list holds but comments. */
template <typename Visit> void KavriMemForEachReply(XmlNode *list, Visit visit) {
    for (XmlNode *reply = list->firstChild; reply != nullptr; reply = reply->nextSibling) {
        if (reply->nodeType == XmlKindElement) {
            visit(reply);
        }
    }
}

/* True when the text carries the whole of `reply`: its "value", its "cooc" and its "ur", and
 * nothing else (a memory file may hold more in a reply, which the loader keeps as written). */
bool KavriMemReplyCarried(XmlNode *reply) {
    if (reply->attributes != nullptr) {
        for (XmlNode *attribute = reply->attributes->firstChild; attribute != nullptr;
             attribute = attribute->nextSibling) {
            if (attribute->name == nullptr || std::string_view(attribute->name) != "ur") {
                return false;
            }
        }
    }
    bool value = false, cooc = false;
    for (XmlNode *child = reply->firstChild; child != nullptr; child = child->nextSibling) {
        const std::string_view name = child->nodeType == XmlKindElement && child->name != nullptr
                                          ? child->name
                                          : std::string_view();
        bool &seen = name == "value" ? value : cooc;
        if ((name != "value" && name != "cooc") || seen) {
            return false;
        }
        seen = true;
    }
    return true;
}

/* The pieces of the memory that its text leaves out (what KavriMemReplyCarried does not carry,
 * comments inside a reply list), and the sentence of the first. */
long long KavriMemUncarried(Kavri *kavri, std::string &firstSentence) {
    long long uncarried = 0;
    KavriMemForEachSentence(kavri, [&](const char *stored, int, XmlNode *list) {
        for (XmlNode *child = list != nullptr ? list->firstChild : nullptr; child != nullptr;
             child = child->nextSibling) {
            if (child->nodeType != XmlKindElement || !KavriMemReplyCarried(child)) {
                if (uncarried++ == 0) {
                    firstSentence = stored;
                }
            }
        }
    });
    return uncarried;
}

} // namespace

/* ==== JSON text ============================================================================= */

bool KavriMemUtf8Valid(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = KavriUtf8Length(text.substr(at));
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

void KavriMemJsonText(KavriMemJson &object, std::string_view key, std::string_view text) {
    if (KavriMemUtf8Valid(text)) {
        object[std::string(key)] = text;
    } else {
        object[std::string(key) + "_bytes"] = KavriMemBase64(text);
    }
}

KavriMemJson KavriMemJsonRanked(const std::vector<KavriMemRanked> &ranked, const char *numberKey) {
    KavriMemJson array = KavriMemJson::array();
    for (const KavriMemRanked &entry : ranked) {
        KavriMemJson item;
        KavriMemJsonText(item, "sentence", entry.sentence);
        item[numberKey] = entry.number;
        array.push_back(std::move(item));
    }
    return array;
}

bool KavriMemJsonPrint(FILE *out, const KavriMemJson &value) {
    return KavriMemWrite(out, value.dump() + "\n");
}

KavriMemJson KavriMemStatsJson(Kavri *kavri, const std::string &person) {
    const KavriMemStatistics statistics = KavriMemStatisticsOf(kavri, person);
    KavriMemJson object;
    KavriMemJsonText(object, "name", kavri->name != nullptr ? kavri->name : "");
    object["sentences"] = statistics.sentences;
    object["counted_sentences"] = statistics.counted;
    object["reply_entries"] = statistics.replies;
    object["distinct_reply_entries"] = statistics.distinct;
    object["copies"] = statistics.replies - statistics.distinct;
    object["top_sentences"] = KavriMemJsonRanked(statistics.said, "count");
    object["longest_lists"] = KavriMemJsonRanked(statistics.lists, "replies");
    return object;
}

/* ==== Writing the text of a memory ========================================================== */

bool KavriMemWriteJsonLines(Kavri *kavri, const KavriMemOptions &options, FILE *out) {
    KavriMemJson head;
    KavriMemJsonText(head, "name", kavri->name != nullptr ? kavri->name : "");
    KavriMemJsonText(head, "person", options.person);
    bool written = KavriMemJsonPrint(out, head);
    // A text is written as typed under its own key, or in its stored form under "stored".
    const auto text = [&](KavriMemJson &object, const char *key, const char *stored) {
        const KavriMemForm form = KavriMemFormOf(kavri, options, stored);
        KavriMemJsonText(object, form.typed ? key : "stored", form.text);
    };
    KavriMemForEachSentence(kavri, [&](const char *stored, int count, XmlNode *list) {
        if (!written) {
            return;
        }
        KavriMemJson line;
        text(line, "sentence", stored);
        line["count"] = count;
        if (list != nullptr) {
            KavriMemJson &replies = line["replies"] = KavriMemJson::array();
            KavriMemForEachReply(list, [&](XmlNode *reply) {
                KavriMemJson item = KavriMemJson::object();
                if (const char *value = KavriReplyValue(reply)) {
                    text(item, "reply", value);
                }
                XmlNode *cooc = KavriReplyCoocNode(reply);
                if (const char *coocText = cooc != nullptr ? XmlLeafText(cooc) : nullptr) {
                    KavriMemJsonCount(item, "count", coocText);
                }
                if (const char *ur = XmlGetAttribute(reply, "ur")) {
                    KavriMemJsonCount(item, "ur", ur);
                }
                replies.push_back(std::move(item));
            });
        }
        written = KavriMemJsonPrint(out, line);
    });
    return written;
}

bool KavriMemWriteTsv(Kavri *kavri, const KavriMemOptions &options, FILE *out) {
    bool written = KavriMemWrite(out, "name\t" + KavriMemTsvField(kavri->name) + "\nperson\t" +
                                          KavriMemTsvField(options.person) + "\n");
    // A text row is tagged "stored-" when its text is in stored form.
    const auto text = [&](const char *tag, const char *stored) {
        const KavriMemForm form = KavriMemFormOf(kavri, options, stored);
        return std::string(form.typed ? "" : "stored-") + tag + "\t" + KavriMemTsvField(form.text);
    };
    KavriMemForEachSentence(kavri, [&](const char *stored, int count, XmlNode *list) {
        if (!written) {
            return;
        }
        std::string rows = text("sentence", stored) + "\t" + std::to_string(count);
        if (list != nullptr) {
            int replies = 0;
            KavriMemForEachReply(list, [&](XmlNode *) { ++replies; });
            rows += "\t" + std::to_string(replies);
        }
        rows += "\n";
        if (list != nullptr) {
            KavriMemForEachReply(list, [&](XmlNode *reply) {
                const char *value = KavriReplyValue(reply);
                XmlNode *cooc = KavriReplyCoocNode(reply);
                const char *coocText = cooc != nullptr ? XmlLeafText(cooc) : nullptr;
                const char *ur = XmlGetAttribute(reply, "ur");
                rows += text("reply", value != nullptr ? value : "") + "\t" +
                        KavriMemTsvField(coocText != nullptr ? coocText : "") + "\t" +
                        KavriMemTsvField(ur != nullptr ? ur : "") + "\n";
            });
        }
        written = KavriMemWrite(out, rows);
    });
    return written;
}

/* ==== Reading the text back ================================================================= */

namespace {

/* A field or line that the memory cannot take; the reading adds the source and the line. */
struct KavriMemRefusal {
    std::string reason;
};

[[noreturn]] void KavriMemRefuse(std::string reason) {
    throw KavriMemRefusal{std::move(reason)};
}

/* The memory check's verdict on `memory`, a whole memory file's text, with its position (which
 * is that of the small memory made for the check) left out; empty when it loads. */
std::string KavriMemCheckFault(const std::string &memory) {
    size_t rootBegin = 0, rootEnd = 0;
    const std::string fault = KavriMemoryCheck(memory, &rootBegin, &rootEnd, nullptr);
    if (fault.empty()) {
        return fault;
    }
    const size_t line = fault.find(": ");
    return line == std::string::npos ? fault : fault.substr(line + 2);
}

/* The memory texts that hold a field in its place, each the field between a prefix and a suffix:
 * so that each field is held to exactly what the memory file's check takes there. */
constexpr const char *KavriMemNameBefore = "<kavri><name>";
constexpr const char *KavriMemNameAfter = "</name><mem></mem></kavri>\n";
constexpr const char *KavriMemSentenceBefore = "<kavri><name>K</name><mem><sentence><value>";
constexpr const char *KavriMemSentenceAfter = "</value><occ>1</occ></sentence></mem></kavri>\n";
constexpr const char *KavriMemReplyBefore = "<kavri><name>K</name><mem><sentence><value>s</value>"
                                            "<replies><reply><value>";
constexpr const char *KavriMemReplyAfter =
    "</value><cooc>1</cooc></reply></replies></sentence></mem></kavri>\n";
constexpr const char *KavriMemCoocBefore = "<kavri><name>K</name><mem><sentence><value>s</value>"
                                           "<replies><reply><value>r</value><cooc>";
constexpr const char *KavriMemCoocAfter = "</cooc></reply></replies></sentence></mem></kavri>\n";
constexpr const char *KavriMemUrBefore = "<kavri><name>K</name><mem><sentence><value>s</value>"
                                         "<replies><reply ur=\"";
constexpr const char *KavriMemUrAfter =
    "\"><value>r</value><cooc>1</cooc></reply></replies></sentence></mem></kavri>\n";

/* The fault of a text field (a name, a sentence, a reply) that the structure of the memory must
 * not see: bytes XML cannot hold, and unless `typed` (whose stored form escapes it) the "<" that
 * would begin markup. Empty when there is none. */
std::string KavriMemTextFault(std::string_view text, bool typed = false) {
    for (const char byte : text) {
        const auto code = static_cast<unsigned char>(byte);
        if (code == 0) {
            return "holds a NUL character";
        }
        if (code < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            char reason[64];
            snprintf(reason, sizeof reason, "holds the control character U+%04X", code);
            return reason;
        }
        if (byte == '<' && !typed) {
            return "holds \"<\", which a memory holds as \"&lt;\"";
        }
    }
    return {};
}

/* Checks `text` as the field `field` between `before` and `after`. */
void KavriMemCheckField(const char *field, std::string_view text, const char *before,
                        const char *after) {
    std::string fault = KavriMemTextFault(text);
    if (fault.empty()) {
        fault = KavriMemCheckFault(before + std::string(text) + after);
    }
    if (!fault.empty()) {
        KavriMemRefuse("\"" + std::string(field) + "\" " +
                       (fault.rfind("holds", 0) == 0 ? fault : "cannot be loaded: " + fault));
    }
}

/* An occurrence count's text: decimal digits with a value below 2^31. */
bool KavriMemCountDigits(std::string_view digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    long long value = 0;
    for (const char digit : digits) {
        value = value * 10 + (digit - '0');
        if (value > INT_MAX) {
            return false;
        }
    }
    return true;
}

constexpr const char *KavriMemCountRange = "is not a count from 0 to 2147483647";

/* The text of a JSON count, or a refusal naming `field`. `text` takes a string of a count's text
 * (a reply's "count", "ur"), for the forms plain numbers cannot give. */
std::string KavriMemCountText(const nlohmann::json &value, const char *field, bool text,
                              bool isUr) {
    const std::string name = "\"" + std::string(field) + "\" ";
    // Integers are unsigned or, when negative, signed (is_number_integer holds for both).
    if (value.is_number_integer()) {
        if (!value.is_number_unsigned() && value.get<long long>() < 0) {
            KavriMemRefuse(name + (isUr ? "is not a number of 0 or more" : KavriMemCountRange));
        }
        const unsigned long long number = value.get<unsigned long long>();
        if (!isUr && number > INT_MAX) {
            KavriMemRefuse(name + KavriMemCountRange);
        }
        return std::to_string(number);
    }
    if (value.is_number_float()) {
        KavriMemRefuse(name + "is not a whole number");
    }
    if (!value.is_string() || !text) {
        KavriMemRefuse(name + "is not a number");
    }
    const std::string &given = value.get_ref<const std::string &>();
    if (isUr) {
        if (given.empty() || given.find_first_not_of("0123456789") != std::string::npos) {
            KavriMemRefuse(name + "is not a number");
        }
        return given;
    }
    // A count's text as the memory file may hold it: digits with blanks around them.
    const size_t first = given.find_first_not_of(" \t\r\n");
    const size_t last = given.find_last_not_of(" \t\r\n");
    const std::string_view digits = first == std::string::npos
                                        ? std::string_view()
                                        : std::string_view(given).substr(first, last - first + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        KavriMemRefuse(name + "is not a number");
    }
    if (!KavriMemCountDigits(digits)) {
        KavriMemRefuse(name + KavriMemCountRange);
    }
    return given;
}

/* The memory being built from the text, a sentence at a time. */
class KavriMemBuilder {
  public:
    KavriMemBuilder() : kavri_(KavriCreate("")) {}
    KavriMemBuilder(const KavriMemBuilder &) = delete;
    KavriMemBuilder &operator=(const KavriMemBuilder &) = delete;
    ~KavriMemBuilder() { KavriRelease(kavri_); }

    /* The memory built; the builder no longer owns it. */
    Kavri *Take() { return std::exchange(kavri_, nullptr); }

    void Name(const std::string &name) {
        KavriMemCheckField("name", name, KavriMemNameBefore, KavriMemNameAfter);
        free(kavri_->name);
        kavri_->name = KavriCopy(name.c_str());
    }
    /* The person whose typing the typed texts are; "User" until set. */
    void Person(const std::string &person) {
        if (person.find('\0') != std::string::npos) {
            KavriMemRefuse("\"person\" holds a NUL character");
        }
        options_.person = person;
    }
    /* The stored form of a text read as typed (`typed`) or already in stored form; `field` names
     * it in a refusal, `before` and `after` place it in a memory for the check. */
    std::string Stored(const char *field, const std::string &text, bool typed, const char *before,
                       const char *after) const {
        if (const std::string fault = KavriMemTextFault(text, typed); !fault.empty()) {
            KavriMemRefuse("\"" + std::string(field) + "\" " + fault);
        }
        std::string stored = typed ? KavriMemStored(kavri_, options_, text.c_str()) : text;
        KavriMemCheckField(field, stored, before, after);
        return stored;
    }
    std::string SentenceText(const char *field, const std::string &text, bool typed) const {
        return Stored(field, text, typed, KavriMemSentenceBefore, KavriMemSentenceAfter);
    }
    std::string ReplyText(const char *field, const std::string &text, bool typed) const {
        return Stored(field, text, typed, KavriMemReplyBefore, KavriMemReplyAfter);
    }
    /* Begins a sentence; its replies follow, then End. */
    void Sentence(std::string stored, int count, bool hasList) {
        if (KavriOccurrenceSlot(kavri_, stored.c_str()) != nullptr) {
            KavriMemRefuse("a second line for the sentence \"" + stored + "\"");
        }
        sentence_ = std::move(stored);
        count_ = count;
        list_.reset(hasList ? XmlElementCreate("replies") : nullptr);
    }
    void Reply(const std::string &stored, const std::string &cooc, const std::string *ur) {
        KavriMemCheckField("count", cooc, KavriMemCoocBefore, KavriMemCoocAfter);
        if (ur != nullptr) {
            KavriMemCheckField("ur", *ur, KavriMemUrBefore, KavriMemUrAfter);
        }
        XmlNode *reply = XmlElementCreate("reply");
        if (ur != nullptr) {
            XmlSetAttribute(reply, "ur", ur->c_str());
        }
        XmlAppendChild(reply, XmlLeafCreate("value", stored.c_str()));
        XmlAppendChild(reply, XmlLeafCreate("cooc", cooc.c_str()));
        XmlAppendChild(list_.get(), reply);
    }
    /* Ends the sentence: checked whole as the save writes it, then taken into the memory. */
    void End() {
        std::string memory = "<kavri><name>K</name><mem><sentence><value>" + sentence_ +
                             "</value><occ>" + std::to_string(count_) + "</occ>";
        if (list_ != nullptr) {
            memory += XmlToString(list_.get());
        }
        memory += "</sentence></mem></kavri>\n";
        if (const std::string fault = KavriMemCheckFault(memory); !fault.empty()) {
            KavriMemRefuse("the sentence cannot be loaded: " + fault);
        }
        KavriOccurrenceAdd(kavri_, KavriCopy(sentence_.c_str()), count_);
        if (list_ != nullptr) {
            KavriStoredRepliesPut(kavri_, sentence_.c_str(), list_.release());
        }
    }

  private:
    struct ListFree {
        void operator()(XmlNode *list) const { XmlFree(list); }
    };
    Kavri *kavri_;
    KavriMemOptions options_;
    std::string sentence_;
    int count_ = 0;
    std::unique_ptr<XmlNode, ListFree> list_;
};

/* The text of a JSON text member: `key` as given, or `key`_bytes in base64. Null when neither is
 * there. */
const std::string *KavriMemJsonTextOf(const nlohmann::json &object, const std::string &key,
                                      std::string &bytes) {
    const auto plain = object.find(key);
    const auto encoded = object.find(key + "_bytes");
    if (plain != object.end() && encoded != object.end()) {
        KavriMemRefuse("both \"" + key + "\" and \"" + key + "_bytes\"");
    }
    if (plain != object.end()) {
        if (!plain->is_string()) {
            KavriMemRefuse("\"" + key + "\" is not a string");
        }
        return &plain->get_ref<const std::string &>();
    }
    if (encoded != object.end()) {
        if (!encoded->is_string() ||
            !KavriMemFromBase64(encoded->get_ref<const std::string &>(), bytes)) {
            KavriMemRefuse("\"" + key + "_bytes\" is not base64");
        }
        return &bytes;
    }
    return nullptr;
}

/* Refuses a member of `object` that is not one of `known`. */
void KavriMemOnlyKnown(const nlohmann::json &object, std::initializer_list<std::string_view> known,
                       const char *what) {
    for (const auto &member : object.items()) {
        bool isKnown = false;
        for (const std::string_view name : known) {
            isKnown = isKnown || member.key() == name;
        }
        if (!isKnown) {
            KavriMemRefuse("\"" + member.key() + "\" is not a member of " + what);
        }
    }
}

/* The text of a sentence or reply object, typed under `typedKey` or stored under "stored", with
 * their "_bytes" forms; stored in *stored. */
void KavriMemJsonStored(const KavriMemBuilder &builder, const nlohmann::json &object,
                        const std::string &typedKey, bool reply, std::string &stored) {
    std::string typedBytes, storedBytes;
    const std::string *typed = KavriMemJsonTextOf(object, typedKey, typedBytes);
    const std::string *asStored = KavriMemJsonTextOf(object, "stored", storedBytes);
    if ((typed == nullptr) == (asStored == nullptr)) {
        KavriMemRefuse(typed == nullptr ? "no \"" + typedKey + "\" or \"stored\""
                                        : "both \"" + typedKey + "\" and \"stored\"");
    }
    const char *field = typed != nullptr ? typedKey.c_str() : "stored";
    const std::string &text = typed != nullptr ? *typed : *asStored;
    stored = reply ? builder.ReplyText(field, text, typed != nullptr)
                   : builder.SentenceText(field, text, typed != nullptr);
}

void KavriMemImportJsonLine(KavriMemBuilder &builder, std::string_view line, bool first) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(line);
    } catch (const nlohmann::json::parse_error &error) {
        // "[json.exception.parse_error.101] parse error at line 1, column 4: ...": the reason.
        const std::string what = error.what();
        const size_t at = what.find("parse error");
        KavriMemRefuse("not JSON: " + (at == std::string::npos ? what : what.substr(at)));
    }
    if (!value.is_object()) {
        KavriMemRefuse(first ? "the first line is not {\"name\": N, \"person\": P}"
                             : "not an object");
    }
    std::string bytes;
    if (first) {
        KavriMemOnlyKnown(value, {"name", "name_bytes", "person", "person_bytes"}, "the name line");
        const std::string *name = KavriMemJsonTextOf(value, "name", bytes);
        if (name == nullptr) {
            KavriMemRefuse("the first line has no \"name\"");
        }
        builder.Name(*name);
        if (const std::string *person = KavriMemJsonTextOf(value, "person", bytes)) {
            builder.Person(*person);
        }
        return;
    }
    KavriMemOnlyKnown(value,
                      {"sentence", "sentence_bytes", "stored", "stored_bytes", "count", "replies"},
                      "a sentence line");
    std::string sentence;
    KavriMemJsonStored(builder, value, "sentence", false, sentence);
    const auto count = value.find("count");
    if (count == value.end()) {
        KavriMemRefuse("no \"count\"");
    }
    const int occurrences = std::stoi(KavriMemCountText(*count, "count", false, false));
    const auto replies = value.find("replies");
    if (replies != value.end() && !replies->is_array()) {
        KavriMemRefuse("\"replies\" is not an array");
    }
    builder.Sentence(std::move(sentence), occurrences, replies != value.end());
    if (replies != value.end()) {
        for (const nlohmann::json &reply : *replies) {
            if (!reply.is_object()) {
                KavriMemRefuse("a reply is not an object");
            }
            KavriMemOnlyKnown(reply,
                              {"reply", "reply_bytes", "stored", "stored_bytes", "count", "ur"},
                              "a reply");
            std::string text;
            KavriMemJsonStored(builder, reply, "reply", true, text);
            const auto cooc = reply.find("count");
            if (cooc == reply.end()) {
                KavriMemRefuse("a reply has no \"count\"");
            }
            const std::string coocText = KavriMemCountText(*cooc, "count", true, false);
            const auto ur = reply.find("ur");
            const std::string urText =
                ur != reply.end() ? KavriMemCountText(*ur, "ur", true, true) : "";
            builder.Reply(text, coocText, ur != reply.end() ? &urText : nullptr);
        }
    }
    builder.End();
}

/* The fields of a TSV row, unescaped. */
std::vector<std::string> KavriMemTsvFields(std::string_view row) {
    std::vector<std::string> fields(1);
    for (size_t at = 0; at < row.size(); ++at) {
        const char byte = row[at];
        if (byte == '\t') {
            fields.emplace_back();
        } else if (byte != '\\') {
            fields.back().push_back(byte);
        } else if (++at < row.size() && std::string_view("tnr\\").find(row[at]) != row.npos) {
            fields.back().push_back(row[at] == 't'   ? '\t'
                                    : row[at] == 'n' ? '\n'
                                    : row[at] == 'r' ? '\r'
                                                     : '\\');
        } else {
            KavriMemRefuse("an escape other than \\t, \\n, \\r and \\\\");
        }
    }
    return fields;
}

/* Where a TSV text is between its rows. */
struct KavriMemTsvState {
    long long repliesDue = 0; /* of the sentence row read last, still to come */
    bool personAllowed = false;
};

void KavriMemImportTsvLine(KavriMemBuilder &builder, std::string_view line, bool first,
                           KavriMemTsvState &state) {
    const std::vector<std::string> fields = KavriMemTsvFields(line);
    // A text row is tagged "sentence" or "reply" when its text is as typed, "stored-sentence" or
    // "stored-reply" when it is in stored form.
    std::string tag = fields[0];
    const bool typed = tag.rfind("stored-", 0) != 0;
    if (!typed) {
        tag.erase(0, 7);
    }
    const bool personAllowed = std::exchange(state.personAllowed, false);
    if (first != (tag == "name" && typed)) {
        KavriMemRefuse(first ? "the first row is not the name" : "a second name");
    }
    if (tag == "name" && fields.size() == 2 && typed) {
        builder.Name(fields[1]);
        state.personAllowed = true; // a person row comes right after the name or not at all
    } else if (tag == "person" && fields.size() == 2 && typed && personAllowed) {
        builder.Person(fields[1]);
    } else if (tag == "sentence" && (fields.size() == 3 || fields.size() == 4) &&
               state.repliesDue == 0) {
        std::string stored = builder.SentenceText(typed ? "sentence" : "stored", fields[1], typed);
        if (!KavriMemCountDigits(fields[2])) {
            KavriMemRefuse(fields[2].find_first_not_of("0123456789") == std::string::npos &&
                                   !fields[2].empty()
                               ? std::string("the count ") + KavriMemCountRange
                               : "the count is not a number");
        }
        if (fields.size() == 4 && !KavriMemCountDigits(fields[3])) {
            KavriMemRefuse("the number of replies is not a number");
        }
        builder.Sentence(std::move(stored), std::stoi(fields[2]), fields.size() == 4);
        state.repliesDue = fields.size() == 4 ? std::stoll(fields[3]) : 0;
        if (state.repliesDue == 0) {
            builder.End();
        }
    } else if (tag == "reply" && fields.size() == 4 && state.repliesDue > 0) {
        const std::string stored = builder.ReplyText(typed ? "reply" : "stored", fields[1], typed);
        const std::string cooc = KavriMemCountText(fields[2], "count", true, false);
        const std::string ur =
            fields[3].empty() ? "" : KavriMemCountText(fields[3], "ur", true, true);
        builder.Reply(stored, cooc, fields[3].empty() ? nullptr : &ur);
        if (--state.repliesDue == 0) {
            builder.End(); // the sentence is complete with its last reply
        }
    } else if (state.repliesDue > 0 && tag != "reply") {
        KavriMemRefuse("fewer replies than the sentence row announced");
    } else {
        KavriMemRefuse("not a row of a memory");
    }
}

/* True for a line that holds nothing: a JSON line of blanks, an empty TSV row. */
bool KavriMemBlankLine(std::string_view line, bool tsv) {
    return tsv ? line.empty() : line.find_first_not_of(" \t\r") == std::string_view::npos;
}

} // namespace

Kavri *KavriMemReadText(FILE *input, const KavriMemOptions &options, const std::string &sourceName,
                        std::string &error) {
    const bool tsv = options.tsv;
    long long lineNumber = 0, blankLine = 0;
    char *buffer = nullptr;
    size_t capacity = 0;
    std::unique_ptr<char, decltype(&free)> owned(nullptr, &free);
    const auto place = [&](long long line) {
        return sourceName + (line > 0 ? ":" + std::to_string(line) : "") + ": ";
    };
    try {
        KavriMemBuilder builder;
        KavriMemTsvState state;
        for (;;) {
            errno = 0;
            const ssize_t got = getline(&buffer, &capacity, input);
            owned.release();
            owned.reset(buffer);
            if (KavriMemStopped()) {
                error.clear(); // a stop signal came: the caller writes nothing
                return nullptr;
            }
            if (got < 0) {
                // The end of the input, or a line that could not be read (no memory for it, a
                // read error): never taken for the end.
                if (ferror(input) != 0 || feof(input) == 0) {
                    error = place(lineNumber + 1) + strerror(errno != 0 ? errno : EIO);
                    return nullptr;
                }
                break;
            }
            ++lineNumber;
            std::string_view line(buffer, static_cast<size_t>(got));
            if (!line.empty() && line.back() == '\n') {
                line.remove_suffix(1);
            }
            if (tsv && !line.empty() && line.back() == '\r') {
                line.remove_suffix(1); // CRLF, which the JSON reading takes as a blank
            }
            try {
                if (KavriMemBlankLine(line, tsv)) {
                    blankLine = blankLine != 0 ? blankLine : lineNumber;
                    continue;
                }
                if (blankLine != 0) {
                    lineNumber = blankLine;
                    KavriMemRefuse("a blank line before the end of the text");
                }
                if (tsv && line.find('\0') != std::string_view::npos) {
                    KavriMemRefuse("a NUL byte");
                }
                if (tsv) {
                    KavriMemImportTsvLine(builder, line, lineNumber == 1, state);
                } else {
                    KavriMemImportJsonLine(builder, line, lineNumber == 1);
                }
            } catch (const KavriMemRefusal &refusal) {
                error = place(lineNumber) + refusal.reason;
                return nullptr;
            }
        }
        const long long lastLine = blankLine != 0 ? blankLine - 1 : lineNumber;
        if (lastLine == 0) {
            error = place(0) + "no name line: not a memory's text";
            return nullptr;
        }
        if (state.repliesDue > 0) {
            error = place(lastLine) + "fewer replies than the last sentence row announced";
            return nullptr;
        }
        return builder.Take();
    } catch (const std::bad_alloc &) {
        error = place(lineNumber) + strerror(ENOMEM);
    } catch (const std::exception &exception) {
        error = place(lineNumber) + exception.what();
    }
    return nullptr;
}

/* ==== export and import ===================================================================== */

int KavriMemExport(const KavriMemOptions &options) {
    Kavri *kavri = KavriMemOpenExisting(options.memory);
    if (kavri == nullptr) {
        return KavriMemFailed;
    }
    std::string failure;
    try {
        // What the text cannot hold is said, not dropped in silence.
        std::string first;
        if (const long long uncarried = KavriMemUncarried(kavri, first); uncarried > 0) {
            fprintf(stderr,
                    "kavri-mem: warning: %s: %lld entries of reply lists hold more than a text, a "
                    "count and \"ur\" (the first in the list of \"%s\"): the export leaves the "
                    "rest out\n",
                    options.memory.c_str(), uncarried, first.c_str());
        }
        const bool written = options.tsv ? KavriMemWriteTsv(kavri, options, stdout)
                                         : KavriMemWriteJsonLines(kavri, options, stdout);
        if (!written || fflush(stdout) != 0) {
            failure = std::string("standard output: ") + strerror(errno);
            // Reported here with its reason: the rest is dropped, not flushed and reported again.
            __fpurge(stdout);
            clearerr(stdout);
        }
    } catch (const std::bad_alloc &) {
        failure = strerror(ENOMEM);
    } catch (const std::exception &exception) {
        failure = exception.what();
    }
    KavriRelease(kavri);
    return failure.empty() ? KavriMemOk : KavriMemFail(failure);
}

int KavriMemImport(const KavriMemOptions &options) {
    const char *source = options.operands.empty() ? "-" : options.operands[0];
    const bool fromStdin = strcmp(source, "-") == 0;
    const std::string sourceName = fromStdin ? "standard input" : source;
    // The lock first: no other run can make the memory while the text is read.
    KavriLock *lock = KavriMemLock(options.memory, options.dryRun);
    if (lock == nullptr) {
        return KavriMemFailed;
    }
    if (KavriMemExists(options.memory) && !options.force) {
        KavriLockRelease(lock);
        return KavriMemFail(options.memory + " exists; --force replaces it");
    }
    FILE *input = fromStdin ? stdin : fopen(source, "r");
    if (input == nullptr) {
        KavriLockRelease(lock);
        return KavriMemFail(sourceName + ": " + strerror(errno));
    }
    std::string error;
    Kavri *kavri = KavriMemReadText(input, options, sourceName, error);
    if (!fromStdin) {
        fclose(input);
    }
    if (kavri == nullptr && KavriMemStopped()) {
        // Stopped while the text was read: the save, abandoned as every save after a stop is,
        // writes nothing, and the run ends with 128 + the signal.
        kavri = KavriCreate("");
    }
    int status = KavriMemOk;
    if (kavri == nullptr) {
        status = KavriMemFail(error);
    } else if (!options.dryRun && !KavriMemSave(kavri, options.memory)) {
        status = KavriMemFailed;
    } else {
        printf("%s %s: %d sentences\n", options.dryRun ? "would write" : "wrote",
               options.memory.c_str(), KavriGetNumberOfSentences(kavri));
    }
    KavriRelease(kavri);
    KavriLockRelease(lock);
    return status;
}
