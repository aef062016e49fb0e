// kavri_reflearn: reference learners for the learning benchmark.
//
//   kavri_reflearn sorted|hash < corpus
//
// Both learn standard input exactly as `kavri -f x` does in silent mode (every line counted and
// linked as the follow-up of the line before it, the reply lists searched linearly and kept in
// the order their replies were first learned) and write the same kavri.xml into the working
// directory, byte for byte. "sorted" keeps both tables in std::vector sorted with
// std::lower_bound + insert, the cost floor of a sorted table; "hash" uses std::unordered_map,
// the cost floor of the job itself. The stored form is made as the bot makes it, so that any
// corpus gives the same file as the bot.
#include <algorithm>
#include <deque>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using ReplyList = std::vector<std::pair<std::string, int>>;

void RefReplaceAll(std::string &text, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty())
        return;
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(pattern, from)) != std::string::npos;
         from = at + pattern.size())
        out.append(text, from, at - from).append(replacement);
    out.append(text, from, std::string::npos);
    text.swap(out);
}

std::string RefStoredForm(std::string text) {
    RefReplaceAll(text, "&", "&amp;");
    RefReplaceAll(text, "<", "&lt;");
    RefReplaceAll(text, ">", "&gt;");
    RefReplaceAll(text, "User", "@user@");
    RefReplaceAll(text, "KAVRI", "@bot@");
    size_t pending = std::string::npos;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '"')
            continue;
        if (pending == std::string::npos) {
            pending = i;
        } else {
            text[pending] = static_cast<char>(171);
            text[i] = static_cast<char>(187);
            pending = std::string::npos;
        }
    }
    RefReplaceAll(text, "\"", "\\\"");
    return text;
}

std::string RefCleanEntry(const std::string &line) {
    std::string entry;
    for (char c : line) {
        if (c == '\b') {
            if (!entry.empty())
                entry.pop_back();
        } else {
            entry += c;
        }
    }
    return entry;
}

void RefLink(ReplyList &replies, const std::string &reply) {
    for (auto &[value, cooc] : replies) {
        if (value == reply) {
            cooc++;
            return;
        }
    }
    replies.emplace_back(reply, 1);
}

// The two table flavours share one interface: Occ(key) and Replies(key) give a reference to
// the slot of the key, creating it when absent; FindReplies(key) looks a list up; Sorted()
// lists the counted keys in byte order.
//
// The sorted flavour keeps, like the library's string table, an array of trivially copyable
// (key pointer, value) pairs, so an insert is one memmove of the tail; the key strings and the
// reply lists live in stable storage beside it.
struct SortedTables {
    std::deque<std::string> keyStorage;
    std::deque<ReplyList> replyStorage;
    std::vector<std::pair<const char *, int>> occ;
    std::vector<std::pair<const char *, ReplyList *>> replies;

    template <typename Table> static auto Find(Table &table, const std::string &key) {
        return std::lower_bound(
            table.begin(), table.end(), key.c_str(),
            [](const auto &pair, const char *k) { return strcmp(pair.first, k) < 0; });
    }
    int &Occ(const std::string &key) {
        auto at = Find(occ, key);
        if (at == occ.end() || strcmp(at->first, key.c_str()) != 0)
            at = occ.insert(at, {keyStorage.emplace_back(key).c_str(), 0});
        return at->second;
    }
    ReplyList &Replies(const std::string &key) {
        auto at = Find(replies, key);
        if (at == replies.end() || strcmp(at->first, key.c_str()) != 0)
            at = replies.insert(
                at, {keyStorage.emplace_back(key).c_str(), &replyStorage.emplace_back()});
        return *at->second;
    }
    const ReplyList *FindReplies(const std::string &key) const {
        auto at = Find(replies, key);
        return at != replies.end() && strcmp(at->first, key.c_str()) == 0 ? at->second : nullptr;
    }
    std::vector<std::pair<std::string, int>> Sorted() const {
        std::vector<std::pair<std::string, int>> sorted;
        sorted.reserve(occ.size());
        for (const auto &[key, count] : occ)
            sorted.emplace_back(key, count);
        return sorted;
    }
};

struct HashTables {
    std::unordered_map<std::string, int> occ;
    std::unordered_map<std::string, ReplyList> replies;

    int &Occ(const std::string &key) { return occ[key]; }
    ReplyList &Replies(const std::string &key) { return replies[key]; }
    const ReplyList *FindReplies(const std::string &key) const {
        auto at = replies.find(key);
        return at != replies.end() ? &at->second : nullptr;
    }
    std::vector<std::pair<std::string, int>> Sorted() const {
        std::vector<std::pair<std::string, int>> sorted(occ.begin(), occ.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
};

template <typename Tables> int RefLearn() {
    Tables tables;
    std::string line, last;
    bool haveLast = false;
    char chunk[1 << 16];
    size_t got;
    std::string pending;
    auto learn = [&](const std::string &raw) {
        std::string entry = RefCleanEntry(raw);
        if (!entry.empty() && entry[0] == '@')
            return;
        std::string stored = RefStoredForm(entry);
        tables.Occ(stored)++;
        if (haveLast)
            RefLink(tables.Replies(last), stored);
        last = stored;
        haveLast = true;
    };
    while ((got = fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        size_t start = 0;
        for (size_t i = 0; i < got; i++) {
            if (chunk[i] == '\n') {
                pending.append(chunk + start, i - start);
                learn(pending);
                pending.clear();
                start = i + 1;
            }
        }
        pending.append(chunk + start, got - start);
    }
    if (!pending.empty())
        learn(pending);

    std::string out = "<kavri><name>KAVRI</name><mem>";
    for (const auto &[sentence, count] : tables.Sorted()) {
        out += "<sentence><value>" + sentence + "</value><occ>" + std::to_string(count) + "</occ>";
        if (const ReplyList *replies = tables.FindReplies(sentence)) {
            out += "<replies>";
            for (const auto &[value, cooc] : *replies)
                out += "<reply><value>" + value + "</value><cooc>" + std::to_string(cooc) +
                       "</cooc></reply>";
            out += "</replies>";
        }
        out += "</sentence>";
    }
    out += "</mem></kavri>\n";
    FILE *file = fopen("kavri.xml", "w");
    if (!file || fwrite(out.data(), 1, out.size(), file) != out.size() || fclose(file) != 0) {
        perror("kavri.xml");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "sorted") == 0)
        return RefLearn<SortedTables>();
    if (argc == 2 && strcmp(argv[1], "hash") == 0)
        return RefLearn<HashTables>();
    fprintf(stderr, "Usage: kavri_reflearn sorted|hash < corpus\n");
    return 1;
}
