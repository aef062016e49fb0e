// kavri_reflearn: reference learners for the learning benchmark.
//
//   kavri_reflearn sorted|hash < corpus
//
// Both learn standard input exactly as `kavri -f x` does in silent mode (every line counted and
// linked as the follow-up of the line before it, the reply lists kept in the order their replies
// were first learned) and write the same kavri.xml into the working directory, byte for byte.
// "sorted" keeps both tables in std::vector sorted with std::lower_bound + insert and searches
// each reply list linearly: the cost floor of a sorted table. "hash" is the floor of the job
// itself: one hash table of the sentences, each holding its count and its reply list (references
// to the sentences, with counts), and for each list longer than a few replies a hash index from
// the reply to its place. The stored form is made as the bot makes it, so that any corpus gives
// the same file as the bot.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using ReplyList = std::vector<std::pair<std::string, int>>;

void RefReplaceAll(std::string &text, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty() || text.find(pattern) == std::string::npos)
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
    // Paired double quotes become the guillemets in UTF-8; a lone last one gets a backslash.
    std::string paired;
    size_t pending = std::string::npos, copied = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '"')
            continue;
        if (pending == std::string::npos) {
            pending = i;
        } else {
            paired.append(text, copied, pending - copied).append("\xC2\xAB");
            paired.append(text, pending + 1, i - pending - 1).append("\xC2\xBB");
            copied = i + 1;
            pending = std::string::npos;
        }
    }
    paired.append(text, copied, std::string::npos);
    RefReplaceAll(paired, "\"", "\\\"");
    return paired;
}

// The backspaces applied, then the bytes XML cannot hold dropped (all below 0x20 but the tab).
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
    std::erase_if(entry, [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; });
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

// The lines of standard input, each given to `learn` with its line end cut off; a last line
// without one too. A line beginning with "@" is a command, which silent learning skips.
template <typename Learn> void RefReadLines(Learn learn) {
    char chunk[1 << 16];
    size_t got;
    std::string pending;
    auto line = [&](const std::string &raw) {
        std::string entry = RefCleanEntry(raw);
        if (entry.empty() || entry[0] != '@')
            learn(RefStoredForm(entry));
    };
    while ((got = fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        size_t start = 0;
        for (size_t i = 0; i < got; i++) {
            if (chunk[i] == '\n') {
                pending.append(chunk + start, i - start);
                line(pending);
                pending.clear();
                start = i + 1;
            }
        }
        pending.append(chunk + start, got - start);
    }
    if (!pending.empty())
        line(pending);
}

// kavri.xml written through a buffer of its own, a megabyte at a time.
class RefWriter {
  public:
    RefWriter() : file_(fopen("kavri.xml", "w")) {}
    RefWriter &operator<<(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= (1 << 20))
            Flush();
        return *this;
    }
    RefWriter &operator<<(int number) { return *this << std::string_view(std::to_string(number)); }
    int Close() {
        Flush();
        if (!file_ || !ok_ || fclose(file_) != 0) {
            perror("kavri.xml");
            return 1;
        }
        return 0;
    }

  private:
    void Flush() {
        if (file_ && fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            ok_ = false;
        buffer_.clear();
    }
    FILE *file_;
    bool ok_ = true;
    std::string buffer_;
};

template <typename Tables> int RefLearn() {
    Tables tables;
    std::string last;
    bool haveLast = false;
    RefReadLines([&](std::string stored) {
        tables.Occ(stored)++;
        if (haveLast)
            RefLink(tables.Replies(last), stored);
        last = std::move(stored);
        haveLast = true;
    });

    RefWriter out;
    out << "<kavri><name>KAVRI</name><mem>";
    for (const auto &[sentence, count] : tables.Sorted()) {
        out << "<sentence><value>" << sentence << "</value><occ>" << count << "</occ>";
        if (const ReplyList *replies = tables.FindReplies(sentence)) {
            out << "<replies>";
            for (const auto &[value, cooc] : *replies)
                out << "<reply><value>" << value << "</value><cooc>" << cooc << "</cooc></reply>";
            out << "</replies>";
        }
        out << "</sentence>";
    }
    out << "</mem></kavri>\n";
    return out.Close();
}

// The hash learner: each sentence once, in a hash table from its text to its record; a reply is
// the number of its sentence's record. A list is searched by a walk while it is short and
// through its own hash index (reply number -> place in the list) once it is longer.
int RefLearnHash() {
    constexpr size_t walkedUpTo = 8;
    struct Sentence {
        const std::string *text = nullptr;
        int occ = 0;
        std::vector<std::pair<uint32_t, int>> replies; // in the order first learned
        std::unordered_map<uint32_t, uint32_t> index;  // once the list is longer than walkedUpTo
    };
    // Left to the system at the end, as kavri leaves its memory: freeing a million strings one
    // by one would be a fifth of the run.
    auto &ids = *new std::unordered_map<std::string, uint32_t>;
    auto &sentences = *new std::vector<Sentence>;
    uint32_t last = UINT32_MAX;
    RefReadLines([&](std::string stored) {
        auto [at, added] =
            ids.try_emplace(std::move(stored), static_cast<uint32_t>(sentences.size()));
        const uint32_t id = at->second;
        if (added)
            sentences.emplace_back().text = &at->first;
        sentences[id].occ++;
        if (last != UINT32_MAX) {
            Sentence &before = sentences[last];
            auto &replies = before.replies;
            if (replies.size() < walkedUpTo) {
                auto found = std::find_if(replies.begin(), replies.end(),
                                          [id](const auto &reply) { return reply.first == id; });
                if (found != replies.end())
                    found->second++;
                else
                    replies.emplace_back(id, 1);
            } else {
                if (before.index.empty())
                    for (uint32_t place = 0; place < replies.size(); place++)
                        before.index.emplace(replies[place].first, place);
                auto [place, fresh] =
                    before.index.try_emplace(id, static_cast<uint32_t>(replies.size()));
                if (fresh)
                    replies.emplace_back(id, 1);
                else
                    replies[place->second].second++;
            }
        }
        last = id;
    });

    std::vector<uint32_t> order(sentences.size());
    for (uint32_t id = 0; id < order.size(); id++)
        order[id] = id;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return *sentences[a].text < *sentences[b].text; });
    RefWriter out;
    out << "<kavri><name>KAVRI</name><mem>";
    for (const uint32_t id : order) {
        const Sentence &sentence = sentences[id];
        out << "<sentence><value>" << *sentence.text << "</value><occ>" << sentence.occ << "</occ>";
        if (!sentence.replies.empty()) {
            out << "<replies>";
            for (const auto &[reply, cooc] : sentence.replies)
                out << "<reply><value>" << *sentences[reply].text << "</value><cooc>" << cooc
                    << "</cooc></reply>";
            out << "</replies>";
        }
        out << "</sentence>";
    }
    out << "</mem></kavri>\n";
    return out.Close();
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "sorted") == 0)
        return RefLearn<SortedTables>();
    if (argc == 2 && strcmp(argv[1], "hash") == 0)
        return RefLearnHash();
    fprintf(stderr, "Usage: kavri_reflearn sorted|hash < corpus\n");
    return 1;
}
