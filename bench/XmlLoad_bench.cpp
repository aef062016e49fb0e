/*
 * XmlLoad_bench.cpp: the cost of the bot's start and end, loading and saving its memory file.
 *
 * The file is made in the memory file's shape (a "kavri" root, a "name" leaf, a "mem" element with
 * one "sentence" per line: "value", "occ" and "replies" with one "reply" of "value" and "cooc")
 * from the shared corpus, on one line, and written to a temporary file once per size. The rows
 * time each step on its own: the unit splitter over the file, the tree parser over the unit's
 * text, the whole XmlFromFile, XmlSaveToFile of the loaded tree and XmlFree of it. "per_byte" is
 * the time per byte of the file.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>

#include "BufferParser.h"
#include "BufferParserXml.h"
#include "Corpus.h"
#include "XmlNode.h"

namespace {

/* The memory file's text for `lines` corpus lines, each learned as the reply to the one before. */
std::string XmlLoadBenchText(long lines) {
    CorpusOptions options;
    options.lines = lines;
    const std::vector<std::string> corpus = CorpusGenerate(options);
    std::string text = "<kavri><name>KAVRI</name><mem>";
    for (size_t i = 0; i + 1 < corpus.size(); i++) {
        text += "<sentence><value>" + corpus[i] + "</value><occ>1</occ><replies><reply><value>" +
                corpus[i + 1] + "</value><cooc>1</cooc></reply></replies></sentence>";
    }
    text += "</mem></kavri>\n";
    return text;
}

/* A temporary file holding the text for `lines`, made once per size and removed at exit. */
const std::string &XmlLoadBenchFile(long lines) {
    static std::map<long, std::string> files;
    auto found = files.find(lines);
    if (found != files.end()) {
        return found->second;
    }
    const std::string text = XmlLoadBenchText(lines);
    char path[] = "/tmp/XmlLoadBenchXXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor < 0 ||
        write(descriptor, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        abort();
    }
    close(descriptor);
    static struct Cleanup {
        ~Cleanup() {
            for (const auto &entry : files) {
                unlink(entry.second.c_str());
            }
        }
    } cleanup;
    return files.emplace(lines, path).first->second;
}

size_t XmlLoadBenchFileBytes(const std::string &path) {
    FILE *file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        abort();
    }
    fseek(file, 0, SEEK_END);
    const long bytes = ftell(file);
    fclose(file);
    return static_cast<size_t>(bytes);
}

void XmlLoadBenchPerByte(benchmark::State &state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["per_byte"] = benchmark::Counter(static_cast<double>(bytes),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void XmlLoadBenchSplitter(benchmark::State &state) {
    const std::string &path = XmlLoadBenchFile(state.range(0));
    BufferParser *reader = BufferParserCreate();
    for (auto _ : state) {
        BufferParserOpen(reader, path.c_str());
        benchmark::DoNotOptimize(BufferParserGetXmlUnit(reader));
    }
    BufferParserFree(reader);
    XmlLoadBenchPerByte(state, XmlLoadBenchFileBytes(path));
}
BENCHMARK(XmlLoadBenchSplitter)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

/* Times `load` (a tree from somewhere) and releases each tree untimed. */
template <typename Load> void XmlLoadBenchTimedLoad(benchmark::State &state, Load load) {
    for (auto _ : state) {
        XmlNode *root = load();
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        XmlFree(root);
        state.ResumeTiming();
    }
}

void XmlLoadBenchParser(benchmark::State &state) {
    const std::string text = XmlLoadBenchText(state.range(0));
    XmlLoadBenchTimedLoad(state, [&text] { return XmlFromString(text.c_str()); });
    XmlLoadBenchPerByte(state, text.size());
}
BENCHMARK(XmlLoadBenchParser)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void XmlLoadBenchFromFile(benchmark::State &state) {
    const std::string &path = XmlLoadBenchFile(state.range(0));
    XmlLoadBenchTimedLoad(state, [&path] { return XmlFromFile(path.c_str()); });
    XmlLoadBenchPerByte(state, XmlLoadBenchFileBytes(path));
}
BENCHMARK(XmlLoadBenchFromFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void XmlLoadBenchSave(benchmark::State &state) {
    const std::string &path = XmlLoadBenchFile(state.range(0));
    XmlNode *root = XmlFromFile(path.c_str());
    const std::string out = path + ".saved";
    for (auto _ : state) {
        XmlSaveToFile(root, out.c_str());
    }
    XmlFree(root);
    unlink(out.c_str());
    XmlLoadBenchPerByte(state, XmlLoadBenchFileBytes(path));
}
BENCHMARK(XmlLoadBenchSave)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void XmlLoadBenchFree(benchmark::State &state) {
    const std::string &path = XmlLoadBenchFile(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        XmlNode *root = XmlFromFile(path.c_str());
        state.ResumeTiming();
        XmlFree(root);
    }
    XmlLoadBenchPerByte(state, XmlLoadBenchFileBytes(path));
}
BENCHMARK(XmlLoadBenchFree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
