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
 *                 the text in stored form). A count or "ur" whose text is not plain decimal is a
 *                 string holding that text.
 *     TSV:        "name\tN", "person\tP", "sentence\tS\tC" (with "\tL", the number of replies
 *                 that follow, when the sentence has a list) and "reply\tR\tK\tU" (U empty: no
 *                 "ur"); "stored-sentence" and "stored-reply" for texts in stored form; tab, line
 *                 feed, carriage return and backslash written \t, \n, \r and \\.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavriMem.h"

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

void KavriMemJsonString(std::string &out, std::string_view text) {
    constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const size_t length = KavriUtf8Length(text.substr(at));
        if (byte == '"' || byte == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(byte));
        } else if (byte >= 0x20 && length > 0) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        } else {
            // Control bytes, and bytes that are not UTF-8 (which import reads back as bytes).
            out += "\\u00";
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
        ++at;
    }
    out.push_back('"');
}

namespace {

/* A count or "ur" text: a JSON number when it is plain decimal, else a string holding it. */
void KavriMemJsonCount(std::string &out, const char *text) {
    char *end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (*text != '\0' && *end == '\0' && errno == 0 && std::to_string(value) == text) {
        out += text;
    } else {
        KavriMemJsonString(out, text);
    }
}

/* ==== The text of a memory ================================================================== */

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

/* A text of the memory as typed by `person` when typing it gives the stored form back, else
 * null: the stored form itself is then written (and tagged so). */
bool KavriMemTypedBack(Kavri *kavri, const KavriMemOptions &options, const char *stored,
                       std::string &typed) {
    typed = KavriMemTyped(kavri, options, stored);
    return KavriMemStored(kavri, options, typed.c_str()) == stored;
}

/* The text of the whole memory, in the chosen form. */
std::string KavriMemText(Kavri *kavri, const KavriMemOptions &options) {
    const bool tsv = options.tsv;
    std::string out, typed;
    if (tsv) {
        out += "name\t" + KavriMemTsvField(kavri->name) + "\nperson\t" +
               KavriMemTsvField(options.person) + "\n";
    } else {
        out += "{\"name\": ";
        KavriMemJsonString(out, kavri->name);
        out += ", \"person\": ";
        KavriMemJsonString(out, options.person);
        out += "}\n";
    }
    // A text is written as typed under its own tag, or in its stored form under "stored".
    const auto text = [&](const char *tag, const char *stored) {
        const bool asTyped = KavriMemTypedBack(kavri, options, stored, typed);
        if (tsv) {
            out += std::string(asTyped ? "" : "stored-") + tag + "\t" +
                   KavriMemTsvField(asTyped ? typed : stored);
        } else {
            out += std::string("\"") + (asTyped ? tag : "stored") + "\": ";
            KavriMemJsonString(out, asTyped ? typed : stored);
        }
    };
    StrSearchTable *occurrences = kavri->tabSentenceOcc;
    StrSearchIteratorReset(occurrences);
    while (const char *key = StrSearchNext(occurrences)) {
        const std::string count =
            std::to_string(KavriSlotToCount(occurrences->table[occurrences->currentPos].value));
        XmlNode *list = KavriStoredReplies(kavri, key);
        out += tsv ? "" : "{";
        text("sentence", key);
        if (tsv) {
            out += "\t" + count;
            if (list != nullptr) {
                out += "\t" + std::to_string(XmlLength(list));
            }
            out += "\n";
        } else {
            out += ", \"count\": " + count;
        }
        if (list == nullptr) {
            out += tsv ? "" : "}\n";
            continue;
        }
        out += tsv ? "" : ", \"replies\": [";
        const char *separator = "";
        for (XmlNode *reply = list->firstChild; reply != nullptr; reply = reply->nextSibling) {
            const char *value = KavriReplyValue(reply);
            XmlNode *cooc = KavriReplyCoocNode(reply);
            const char *coocText = cooc != nullptr ? XmlLeafText(cooc) : nullptr;
            const char *ur = XmlGetAttribute(reply, "ur");
            if (tsv) {
                text("reply", value != nullptr ? value : "");
                out += "\t" + KavriMemTsvField(coocText != nullptr ? coocText : "") + "\t" +
                       KavriMemTsvField(ur != nullptr ? ur : "") + "\n";
                continue;
            }
            out += separator;
            separator = ", ";
            out += "{";
            const char *fieldSeparator = "";
            if (value != nullptr) {
                text("reply", value);
                fieldSeparator = ", ";
            }
            if (coocText != nullptr) {
                out += fieldSeparator;
                out += "\"count\": ";
                KavriMemJsonCount(out, coocText);
                fieldSeparator = ", ";
            }
            if (ur != nullptr) {
                out += fieldSeparator;
                out += "\"ur\": ";
                KavriMemJsonCount(out, ur);
            }
            out += "}";
        }
        out += tsv ? "" : "]}\n";
    }
    return out;
}

/* ==== Reading the text back ================================================================= */

/* One JSON value of the export's shapes. Nesting is bounded (KavriMemJsonDepth), so the
 * recursive reading cannot be driven deep by its input. */
struct KavriMemJson {
    enum Kind { String, Number, Object, Array, Other } kind = Other;
    std::string text;                /* a string's bytes, a number's digits */
    std::vector<std::string> names;  /* an object's member names, */
    std::vector<KavriMemJson> items; /* and their values; an array's items */

    const KavriMemJson *Member(std::string_view name) const {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                return &items[i];
            }
        }
        return nullptr;
    }
};

constexpr int KavriMemJsonDepth = 8;

class KavriMemJsonReader {
  public:
    explicit KavriMemJsonReader(std::string_view text) : text_(text) {}

    /* The line's one value; false with `error` set when it is not well-formed. */
    bool ReadLine(KavriMemJson &value, std::string &error) {
        if (!Value(value, 0)) {
            error = error_;
            return false;
        }
        Blank();
        if (at_ != text_.size()) {
            error = "text after the value";
            return false;
        }
        return true;
    }

  private:
    bool Fail(const char *reason) {
        if (error_.empty()) {
            error_ = reason;
        }
        return false;
    }
    void Blank() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
    }
    bool Take(char expected) {
        Blank();
        if (at_ < text_.size() && text_[at_] == expected) {
            ++at_;
            return true;
        }
        return false;
    }
    bool Value(KavriMemJson &value, int depth) {
        if (depth > KavriMemJsonDepth) {
            return Fail("values nested too deep");
        }
        Blank();
        if (at_ >= text_.size()) {
            return Fail("a value is missing");
        }
        const char first = text_[at_];
        if (first == '"') {
            value.kind = KavriMemJson::String;
            return String(value.text);
        }
        if (first == '-' || (first >= '0' && first <= '9')) {
            value.kind = KavriMemJson::Number;
            const size_t start = at_++;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
                ++at_;
            }
            value.text = std::string(text_.substr(start, at_ - start));
            return value.text != "-" || Fail("a number without digits");
        }
        if (first == '{') {
            ++at_;
            value.kind = KavriMemJson::Object;
            if (Take('}')) {
                return true;
            }
            do {
                std::string key;
                KavriMemJson member;
                Blank();
                if (at_ >= text_.size() || text_[at_] != '"' || !String(key)) {
                    return Fail("a member's name is missing");
                }
                if (!Take(':')) {
                    return Fail("':' is missing");
                }
                if (!Value(member, depth + 1)) {
                    return false;
                }
                value.names.push_back(std::move(key));
                value.items.push_back(std::move(member));
            } while (Take(','));
            return Take('}') || Fail("'}' is missing");
        }
        if (first == '[') {
            ++at_;
            value.kind = KavriMemJson::Array;
            if (Take(']')) {
                return true;
            }
            do {
                value.items.emplace_back();
                if (!Value(value.items.back(), depth + 1)) {
                    return false;
                }
            } while (Take(','));
            return Take(']') || Fail("']' is missing");
        }
        return Fail("not a value of this text");
    }
    bool Hex4(unsigned &code) {
        if (at_ + 4 > text_.size()) {
            return false;
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char digit = text_[at_++];
            code <<= 4;
            if (digit >= '0' && digit <= '9') {
                code |= static_cast<unsigned>(digit - '0');
            } else if (digit >= 'a' && digit <= 'f') {
                code |= static_cast<unsigned>(digit - 'a' + 10);
            } else if (digit >= 'A' && digit <= 'F') {
                code |= static_cast<unsigned>(digit - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }
    bool String(std::string &out) {
        ++at_; // the opening quote
        while (at_ < text_.size()) {
            const char byte = text_[at_++];
            if (byte == '"') {
                return true;
            }
            if (static_cast<unsigned char>(byte) < 0x20) {
                return Fail("a control byte inside a string");
            }
            if (byte != '\\') {
                out.push_back(byte);
                continue;
            }
            if (at_ >= text_.size()) {
                break;
            }
            const char escape = text_[at_++];
            constexpr std::string_view plain = "\"\\/bfnrt";
            constexpr std::string_view meant = "\"\\/\b\f\n\r\t";
            if (const size_t which = plain.find(escape); which != std::string_view::npos) {
                out.push_back(meant[which]);
                continue;
            }
            unsigned code = 0;
            if (escape != 'u' || !Hex4(code) || code == 0) {
                return Fail("an escape that this text does not use");
            }
            if (code < 0x80 || (code >= 0x80 && code <= 0xFF)) {
                // \u0080 to \u00ff stand for single bytes: those of texts that are not UTF-8.
                out.push_back(static_cast<char>(code));
            } else if (code >= 0xD800 && code <= 0xDBFF) {
                unsigned low = 0;
                if (at_ + 2 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u' ||
                    (at_ += 2, !Hex4(low)) || low < 0xDC00 || low > 0xDFFF) {
                    return Fail("a lone surrogate");
                }
                KavriAppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
            } else if (code >= 0xDC00 && code <= 0xDFFF) {
                return Fail("a lone surrogate");
            } else {
                KavriAppendUtf8(out, code);
            }
        }
        return Fail("a string is not closed");
    }

    std::string_view text_;
    size_t at_ = 0;
    std::string error_;
};

/* The memory being built from the text. */
class KavriMemBuilder {
  public:
    explicit KavriMemBuilder(Kavri *kavri) : kavri_(kavri) {}

    void Name(const std::string &name) {
        free(kavri_->name);
        kavri_->name = KavriCopy(name.c_str());
    }
    /* The person whose typing the typed texts are; "User" until set. */
    void Person(const std::string &person) { options_.person = person; }
    /* The stored form of a text read as typed (`typed`) or already in stored form. */
    std::string Stored(const std::string &text, bool typed) const {
        return typed ? KavriMemStored(kavri_, options_, text.c_str()) : text;
    }
    /* A later sentence of the same text replaces the earlier one, as loading does. */
    void Sentence(const std::string &sentence, int count, bool hasList) {
        sentence_ = sentence;
        char *slot = nullptr;
        if (KavriTableFind(kavri_->tabSentenceOcc, sentence.c_str(), &slot)) {
            StrSearchPut(kavri_->tabSentenceOcc, const_cast<char *>(sentence.c_str()),
                         KavriCountToSlot(count));
        } else {
            StrSearchAdd(kavri_->tabSentenceOcc, KavriCopy(sentence.c_str()),
                         KavriCountToSlot(count));
        }
        list_ = nullptr;
        if (hasList) {
            list_ = XmlElementCreate("replies");
            KavriStoredRepliesPut(kavri_, sentence.c_str(), list_);
        }
    }
    /* A reply of the last sentence; false when that sentence has no list. */
    bool Reply(const std::string *value, const std::string *count, const std::string *ur) {
        if (list_ == nullptr) {
            return false;
        }
        XmlNode *reply = XmlElementCreate("reply");
        if (ur != nullptr) {
            XmlSetAttribute(reply, "ur", ur->c_str());
        }
        if (value != nullptr) {
            XmlAppendChild(reply, XmlLeafCreate("value", value->c_str()));
        }
        if (count != nullptr) {
            XmlAppendChild(reply, XmlLeafCreate("cooc", count->c_str()));
        }
        KavriStoredReplyAppend(kavri_, sentence_.c_str(), list_, reply);
        return true;
    }

  private:
    Kavri *kavri_;
    KavriMemOptions options_;
    std::string sentence_;
    XmlNode *list_ = nullptr;
};

/* An occurrence count: decimal digits in the int range. */
bool KavriMemCountOf(const std::string &text, int &count) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos) {
        return false;
    }
    const long long value = std::stoll(text);
    count = static_cast<int>(value);
    return value <= INT_MAX;
}

/* The text of a count or "ur" member: a number's digits or a string's bytes. */
const std::string *KavriMemCountText(const KavriMemJson *member) {
    return member != nullptr &&
                   (member->kind == KavriMemJson::Number || member->kind == KavriMemJson::String)
               ? &member->text
               : nullptr;
}

/* One line of JSON Lines; an empty `error` when it was taken. */
void KavriMemImportJsonLine(KavriMemBuilder &builder, std::string_view line, bool first,
                            std::string &error) {
    KavriMemJson value;
    if (!KavriMemJsonReader(line).ReadLine(value, error)) {
        return;
    }
    if (value.kind != KavriMemJson::Object) {
        error = "not an object";
        return;
    }
    if (first) {
        const KavriMemJson *name = value.Member("name");
        const KavriMemJson *person = value.Member("person");
        if (name == nullptr || name->kind != KavriMemJson::String ||
            (person != nullptr && person->kind != KavriMemJson::String) ||
            value.names.size() != (person != nullptr ? 2u : 1u)) {
            error = "the first line is not {\"name\": N, \"person\": P}";
            return;
        }
        builder.Name(name->text);
        if (person != nullptr) {
            builder.Person(person->text);
        }
        return;
    }
    // Each text is given as typed under its own name, or in its stored form under "stored".
    const auto textOf = [](const KavriMemJson &object, const char *name, std::string &text) {
        const KavriMemJson *typed = object.Member(name);
        const KavriMemJson *stored = object.Member("stored");
        const KavriMemJson *given = typed != nullptr ? typed : stored;
        if (given == nullptr || (typed != nullptr && stored != nullptr) ||
            given->kind != KavriMemJson::String) {
            return 0;
        }
        text = given->text;
        return typed != nullptr ? 1 : 2;
    };
    std::string sentence;
    const int sentenceForm = textOf(value, "sentence", sentence);
    const KavriMemJson *count = value.Member("count");
    const KavriMemJson *replies = value.Member("replies");
    int occurrences = 0;
    if (sentenceForm == 0 || count == nullptr || count->kind != KavriMemJson::Number ||
        !KavriMemCountOf(count->text, occurrences) ||
        (replies != nullptr && replies->kind != KavriMemJson::Array) ||
        value.names.size() != (replies != nullptr ? 3u : 2u)) {
        error = "not {\"sentence\": S, \"count\": C, \"replies\": [...]}";
        return;
    }
    builder.Sentence(builder.Stored(sentence, sentenceForm == 1), occurrences, replies != nullptr);
    if (replies == nullptr) {
        return;
    }
    for (const KavriMemJson &reply : replies->items) {
        std::string text;
        const int textForm = textOf(reply, "reply", text);
        const std::string *cooc = KavriMemCountText(reply.Member("count"));
        const std::string *ur = KavriMemCountText(reply.Member("ur"));
        const size_t known = (textForm != 0) + (cooc != nullptr) + (ur != nullptr);
        if (reply.kind != KavriMemJson::Object || known != reply.names.size()) {
            error = "a reply is not {\"reply\": R, \"count\": K, \"ur\": U}";
            return;
        }
        const std::string stored = builder.Stored(text, textForm == 1);
        builder.Reply(textForm != 0 ? &stored : nullptr, cooc, ur);
    }
}

/* The fields of a TSV row, unescaped; false when an escape is not one of the four. */
bool KavriMemTsvFields(std::string_view row, std::vector<std::string> &fields) {
    fields.assign(1, "");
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
            return false;
        }
    }
    return true;
}

void KavriMemImportTsvLine(KavriMemBuilder &builder, std::string_view line, bool first,
                           long long &repliesDue, bool &personSeen, std::string &error) {
    std::vector<std::string> fields;
    if (!KavriMemTsvFields(line, fields)) {
        error = "an escape other than \\t, \\n, \\r and \\\\";
        return;
    }
    // A text row is tagged "sentence" or "reply" when its text is as typed, "stored-sentence" or
    // "stored-reply" when it is in stored form.
    std::string tag = fields[0];
    const bool typed = tag.rfind("stored-", 0) != 0;
    if (!typed) {
        tag.erase(0, 7);
    }
    int count = 0;
    if (first != (tag == "name")) {
        error = first ? "the first row is not the name" : "a second name";
    } else if (tag == "name" && fields.size() == 2 && typed) {
        builder.Name(fields[1]);
    } else if (tag == "person" && fields.size() == 2 && typed && !personSeen && repliesDue == 0) {
        builder.Person(fields[1]);
    } else if (tag == "sentence" && (fields.size() == 3 || fields.size() == 4) &&
               KavriMemCountOf(fields[2], count) && repliesDue == 0) {
        int listed = 0;
        if (fields.size() == 4 && !KavriMemCountOf(fields[3], listed)) {
            error = "the number of replies is not a number";
            return;
        }
        builder.Sentence(builder.Stored(fields[1], typed), count, fields.size() == 4);
        repliesDue = listed;
    } else if (tag == "reply" && fields.size() == 4 && repliesDue > 0) {
        const std::string stored = builder.Stored(fields[1], typed);
        builder.Reply(&stored, &fields[2], fields[3].empty() ? nullptr : &fields[3]);
        --repliesDue;
    } else if (repliesDue > 0 && tag != "reply") {
        error = "fewer replies than the sentence row announced";
    } else {
        error = "not a row of a memory";
    }
    personSeen = !first; // a person row comes right after the name or not at all
}

} // namespace

/* ==== export and import ===================================================================== */

int KavriMemExport(const KavriMemOptions &options) {
    Kavri *kavri = KavriMemOpen(options.memory);
    if (kavri == nullptr) {
        return KavriMemFailed;
    }
    const std::string text = KavriMemText(kavri, options);
    KavriRelease(kavri);
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
        return KavriMemFail(std::string("standard output: ") + strerror(errno));
    }
    return KavriMemOk;
}

int KavriMemImport(const KavriMemOptions &options) {
    const char *source = options.operands.empty() ? "-" : options.operands[0];
    const bool fromStdin = strcmp(source, "-") == 0;
    const std::string sourceName = fromStdin ? "standard input" : source;
    if (KavriMemExists(options.memory) && !options.force) {
        return KavriMemFail(options.memory + " exists; --force replaces it");
    }
    FILE *input = fromStdin ? stdin : fopen(source, "r");
    if (input == nullptr) {
        return KavriMemFail(sourceName + ": " + strerror(errno));
    }
    KavriLock *lock = KavriMemLock(options.memory, options.dryRun);
    if (lock == nullptr) {
        if (!fromStdin) {
            fclose(input);
        }
        return KavriMemFailed;
    }
    // A file name that no file has: an empty memory with the default name, to be filled.
    Kavri *kavri = KavriCreate("");
    KavriMemBuilder builder(kavri);
    std::string error;
    long long lineNumber = 0, repliesDue = 0;
    bool personSeen = false;
    char *buffer = nullptr;
    size_t capacity = 0;
    ssize_t got;
    while (error.empty() && (got = getline(&buffer, &capacity, input)) > 0) {
        std::string_view line(buffer, static_cast<size_t>(got));
        if (line.back() == '\n') {
            line.remove_suffix(1);
        }
        ++lineNumber;
        if (line.size() != strlen(buffer) - (buffer[got - 1] == '\n' ? 1 : 0)) {
            error = "a NUL byte";
        } else if (options.tsv) {
            KavriMemImportTsvLine(builder, line, lineNumber == 1, repliesDue, personSeen, error);
        } else {
            KavriMemImportJsonLine(builder, line, lineNumber == 1, error);
        }
    }
    const bool readFailed = ferror(input) != 0;
    free(buffer);
    if (!fromStdin) {
        fclose(input);
    }
    if (error.empty() && readFailed) {
        error = strerror(errno);
        lineNumber = 0;
    } else if (error.empty() && repliesDue > 0) {
        error = "fewer replies than the last sentence row announced";
    } else if (error.empty() && lineNumber == 0) {
        error = "no name line: not a memory's text";
    }
    int status = KavriMemOk;
    if (!error.empty()) {
        status = KavriMemFail(
            sourceName + (lineNumber > 0 ? ":" + std::to_string(lineNumber) : "") + ": " + error);
    } else {
        printf("%s %s: %d sentences\n", options.dryRun ? "would write" : "wrote",
               options.memory.c_str(), KavriGetNumberOfSentences(kavri));
        if (!options.dryRun && !KavriMemSave(kavri, options.memory)) {
            status = KavriMemFailed;
        }
    }
    KavriRelease(kavri);
    KavriLockRelease(lock);
    return status;
}
